// The link tests' fixture: recorded message sinks, a fresh link and a small
// published program record.
#include "link_fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <array>
#include <memory>
#include <utility>

#include "controller_client/filters.h"
#include "controller_client/laser_path.h"
#include "controller_client/light_path.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/shutters.h"
#include "controller_client/tirf.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "focus/focus_testing.h"
#include "imwin/session.h"
#include "imwin/session_core.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"

namespace link_test {

namespace {

// The message tables below hold plain function pointers, which cannot carry a test object, so they
// all write to this one global.
RecordingUi g_ui;

void record_error(const char* text) {
    g_ui.errors.emplace_back(text);
    if (g_ui.errors_to_stderr) std::fprintf(stderr, "%s\n", text);
}

// The laser module's messages join the link's.
const PKControlUi kRecordingLaserUi = {
    [](const char* text) { g_ui.warnings.emplace_back(text); },
    [](const char* text) { g_ui.errors.emplace_back(text); },
    [](const char* text, int) { g_ui.posts.emplace_back(text); },
    [](const char* text) {
        // The question is kept and answered at once with the value the test has set, so nothing
        // waits for a user.
        g_ui.questions.emplace_back(text);
        return g_ui.answer;
    },
    [](int) {},
};

const PCLinkUi kRecordingUi = {
    record_error,
    [](const char* text) { g_ui.warnings.emplace_back(text); },
    [](const char* text, int seconds) {
        // The link's posts store text and seconds in step. Laser module posts add a text without
        // seconds, so the two lists match by index only while no laser message is among them.
        g_ui.posts.emplace_back(text);
        g_ui.post_seconds.push_back(seconds);
    },
    [](const char* text) {
        g_ui.infos.emplace_back(text);
        // Runs after the text is stored, so a test's hook can already see the message that
        // triggered it.
        if (g_ui.on_show_info) g_ui.on_show_info();
    },
    [] {},
    [](const char* text, const char*) {
        g_ui.questions.emplace_back(text);
        return g_ui.answer;
    },
    [](int) {},
    [](char* host, const char* initial) {
        g_ui.host_prompts.emplace_back(initial ? initial : "");
        // Answers the host prompt with the loopback address and reports success. The bound assumes
        // that the caller's buffer holds at least 257 characters.
        std::snprintf(host, 257, "127.0.0.1");
        return 1;
    },
    [](const char* text) { g_ui.statuses.emplace_back(text); },
    [](const char* text) {
        g_ui.logs.emplace_back(text);
        if (g_ui.errors_to_stderr) std::fprintf(stderr, "[log] %s\n", text);
    },
};

// Entries of the fixture's shutter lists.
constexpr size_t kShutterSlots = 8;

// The published record of a test and the lists it owns.
struct TestRecord {
    CCDStruct record{};
    // The record's gcPCType points into this array, so a TestRecord must not be moved or copied
    // while it is in use; g_record keeps it at a fixed heap address.
    char transport[32] = "network";
    // The shutter flags start on the heap, as the program's do, so that
    // reading the controller's lists may free and replace them. Only lists
    // still the fixture's own are freed here: those the loader or a test
    // put in their place are theirs.
    int32_t* own_ex = nullptr;
    int32_t* own_em = nullptr;
    // May be called again, since the fixture's earlier lists are released first. It changes the
    // record alone; the exported iExShutterActive and iEmShutterActive have to be pointed at the
    // new lists by the caller.
    void allocate_shutters() {
        release_own_shutters();
        own_ex = static_cast<int32_t*>(std::calloc(kShutterSlots, sizeof(int32_t)));
        own_em = static_cast<int32_t*>(std::calloc(kShutterSlots, sizeof(int32_t)));
        record.iExShutterActive = own_ex;
        record.iEmShutterActive = own_em;
    }
    // Comparing pointers decides ownership. If the record still holds the fixture's list, it is
    // freed and nulled; if another list has taken its place, the old pointer is simply forgotten,
    // as whoever replaced it has dealt with it. A second call does nothing harmful, because
    // freeing null has no effect.
    void release_own_shutters() {
        if (record.iExShutterActive == own_ex) {
            std::free(own_ex);
            record.iExShutterActive = nullptr;
        }
        if (record.iEmShutterActive == own_em) {
            std::free(own_em);
            record.iEmShutterActive = nullptr;
        }
        own_ex = own_em = nullptr;
    }
    ~TestRecord() { release_own_shutters(); }
    // The record sees these names through em_set_pointers, whose entries point into the strings
    // here. Changing the strings means rebuilding the pointers.
    std::vector<std::string> em_set_names;
    std::vector<char*> em_set_pointers;
};

std::unique_ptr<TestRecord> g_record;

std::vector<std::string> g_refreshes;

void publish_record(CCDStruct* record) {
    ccdstruct = record;
    iPublishProgramRecord(record);
}

void unpublish_record() {
    // The exported pointers go with the record; the record is the test's.
    ccdstruct = nullptr;
}

// The null entry ends the list for the registration. A leading caret is part of the registered
// name but is dropped when the call is recorded.
const char* const kRefreshNames[] = {"^UPDATESTAGEGUI",
                                     "^UPDATEFILTERGUI",
                                     "^UPDATESETTINGSGUI",
                                     "^UPDATEIMGSTATSGUI",
                                     "^UPDATECAL",
                                     "RECORD",
                                     "SAVEDEF",
                                     "WRT",
                                     "BLANKSCREEN",
                                     "^CLEARSTAGETRAILS",
                                     "^MARK_Z",
                                     "USEWIN",
                                     "CCD",
                                     "AVG",
                                     nullptr};
// Leaves out the closing null: 15 entries make 14 keywords.
constexpr int kRefreshCount = sizeof kRefreshNames / sizeof kRefreshNames[0] - 1;

// Records the keyword and, when there is one, its argument text.
template <int N>
void refresh_handler(void* args) {
    // The comparison adds 1 to the pointer when the name starts with a caret, so ^UPDATECAL is
    // recorded as UPDATECAL and RECORD stays whole.
    std::string line = kRefreshNames[N] + (kRefreshNames[N][0] == '^');
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    g_refreshes.push_back(line);
}
// A handler is not told which keyword called it, so one is instantiated per index. Expanding the
// pack puts handler i at the same position as name i, followed by a null to match the name list.
template <int... N>
constexpr auto make_handlers(std::integer_sequence<int, N...>) {
    return std::array<void (*)(void*), sizeof...(N) + 1>{refresh_handler<N>..., nullptr};
}
const auto kRefreshHandlers = make_handlers(std::make_integer_sequence<int, kRefreshCount>{});

// The light path, the shutters' source types and the source in use, as
// before the first reading.
void reset_light_sources() {
    // Called both before and after a test, so light source state cannot pass from one test to the
    // next in either direction.
    vResetLightPath();
    vResetShutterSources();
    vResetPairWarning();
    giActiveSourceType = 0;
    giActiveLaserIndex = -1;
}

}  // namespace

// Gives the live object, so tests can set the answer, the hook or the stderr flag as well as read
// messages. SetUp overwrites its contents, so such choices belong after SetUp.
RecordingUi& ui() {
    return g_ui;
}

void LinkFixture::SetUp() {
    pclink::reset_link();
    pclink::reset_poll();
    pclink::reset_keywords();
    vResetKeywordRegistry();
    // Settings are read anew from the test's HOME and environment.
    imwin::forget_settings();
    // The focus-hold unit is asked for again on the test's link.
    vResetFocusState();
    // Assigning a fresh value also drops the answer and the hook an earlier test may have set.
    g_ui = RecordingUi{};
    g_refreshes.clear();
    vPCSetLinkUi(&kRecordingUi);
    // Each test reads the laser module and the TIRF depths anew.
    vPKControlResetForTesting();
    vResetTIRFForTesting();
    reset_light_sources();
    vSetPKControlUi(&kRecordingLaserUi);
    // The program's shutdown is not part of these tests; it is only noted.
    vPCSetShutdown([] {
        g_ui.shutdowns++;
        if (g_ui.errors_to_stderr) std::fprintf(stderr, "[shutdown]\n");
        return 1;
    });
    vPCSetFatalExit([](int status) {
        // _Exit skips destructors and exit handlers and need not write out buffered output, so the
        // streams are flushed first.
        std::fflush(nullptr);
        std::_Exit(status);
    });
    vPCSetClock(nullptr);
    vPCSetReconnectPause(0.0);
    vSetKeywordErrorSink([](const char* text) { g_ui.errors.emplace_back(text); });

    // Value initialisation leaves the record's fields at zero or null, so the assignments below
    // list just those that need something else.
    g_record = std::make_unique<TestRecord>();
    CCDStruct& r = g_record->record;
    r.gcPCType = g_record->transport;
    r.giPCPortSpeed = 9600;
    g_record->allocate_shutters();
    r.havezmotor = 2;
    r.havexymotor = 1;
    r.gfExposure = 0.1f;
    r.iFramesToAvg = 1;
    r.diswid = 21;
    r.gfPhotoSensorValue = 1.0f;
    r.giActiveEmFilterWheelSet = -1;
    // Comes after the shutter lists are allocated, so that the record is complete, lists included,
    // when it is published.
    publish_record(&r);
    IWSetConfig("LV_CONTROLLER_HOST", "127.0.0.1");
}

void LinkFixture::TearDown() {
    // Polling stops before the link, the message sinks and the record go away, because a poll
    // could still use any of them.
    vPCStopPolling();
    pclink::reset_link();
    vPCSetLinkUi(nullptr);
    vPKControlResetForTesting();
    vResetTIRFForTesting();
    reset_light_sources();
    vSetPKControlUi(nullptr);
    vPCSetShutdown(nullptr);
    vPCSetFatalExit(nullptr);
    vSetKeywordErrorSink(nullptr);
    vResetKeywordRegistry();
    // The global pointer is cleared before the record is destroyed, so ccdstruct never points at
    // freed memory.
    unpublish_record();
    g_record.reset();
    vResetFocusState();
    imwin::forget_settings();
}

void LinkFixture::set_transport(const std::string& word, int port) {
    // Written in place, so gcPCType stays valid. The array holds 31 characters and a terminator; a
    // longer word is cut.
    std::snprintf(g_record->transport, sizeof g_record->transport, "%s", word.c_str());
    g_record->record.giPCPort = port;
}

void LinkFixture::set_speed(int speed) {
    g_record->record.giPCPortSpeed = speed;
}

void LinkFixture::connect_to(int port) {
    vPCCloseLink();
    set_transport("network", port);
    // A failed assertion returns from this function only. The calling test carries on unless it
    // checks for a fatal failure itself.
    ASSERT_EQ(iPCConnectNetwork(0), 0);
}

// Call it after the base SetUp: it needs the published record, and SetUp clears the registry.
void register_refresh_recorder() {
    K3DRegisterKeywords(ccdstruct, kRefreshNames, kRefreshHandlers.data());
}

int refresh_keyword_count() {
    return kRefreshCount;
}

const std::vector<std::string>& refreshes() {
    return g_refreshes;
}

// Points into the current record, as do the references below; none of them may be kept past
// TearDown.
char* response() {
    return g_record->record.gcPCResponse;
}
float& x() {
    return g_record->record.xcoord;
}
float& y() {
    return g_record->record.ycoord;
}
float& z() {
    return g_record->record.zcoord;
}
float& photosensor() {
    return g_record->record.gfPhotoSensorValue;
}

void free_shutter_lists() {
    CCDStruct* r = ccdstruct;
    for (char** names : {r->cExSysNames, r->cEmSysNames}) {
        // Names are freed up to the closing null, and a missing list is skipped by the loop
        // condition. The array itself is released afterwards, since its entries are needed until
        // then.
        for (int i = 0; names && names[i]; i++) std::free(names[i]);
        std::free(names);
    }
    std::free(r->iExShutterActive);
    std::free(r->iEmShutterActive);
    r->iNumExShutters = r->iNumEmShutters = 0;
    // With the pointers nulled, the record's destructor finds nothing of its own left to free, and
    // set_shutters() knows that it has to allocate again.
    r->iExShutterActive = r->iEmShutterActive = nullptr;
    r->cExSysNames = r->cEmSysNames = nullptr;
}

void set_shutters(int illumination, int camera) {
    g_record->record.iNumExShutters = illumination;
    g_record->record.iNumEmShutters = camera;
    CCDStruct& r = g_record->record;
    // Fresh flags of the fixture's size, whatever lists were there.
    if (r.iExShutterActive != g_record->own_ex || r.iEmShutterActive != g_record->own_em ||
        !r.iExShutterActive || !r.iEmShutterActive)
        g_record->allocate_shutters();
    // Clears all 8 slots, not just the counted ones, so old flags cannot show up when a later call
    // raises a count. Neither count may exceed 8. For example, 2 illumination shutters and 1
    // camera shutter give {1, 0} and {0}.
    for (size_t i = 0; i < kShutterSlots; i++) r.iExShutterActive[i] = r.iEmShutterActive[i] = 0;
    r.iExShutterActive[0] = 1;
    // The exported globals are separate pointers and would still name the old lists after a fresh
    // allocation.
    iExShutterActive = r.iExShutterActive;
    iEmShutterActive = r.iEmShutterActive;
}

std::vector<int> illumination_active() {
    const CCDStruct& r = g_record->record;
    // Returns an empty list once free_shutter_lists() has run, instead of reading through null.
    if (!r.iExShutterActive) return {};
    return std::vector<int>(r.iExShutterActive, r.iExShutterActive + r.iNumExShutters);
}
std::vector<int> camera_active() {
    const CCDStruct& r = g_record->record;
    if (!r.iEmShutterActive) return {};
    return std::vector<int>(r.iEmShutterActive, r.iEmShutterActive + r.iNumEmShutters);
}

void set_ep_filters(int count) {
    g_record->record.nepfilter = count;
}
int active_nd() {
    return g_record->record.actndfilter;
}
int active_ex() {
    return g_record->record.actexfilter;
}
int active_em() {
    return g_record->record.actemfilter;
}
int active_ep() {
    return g_record->record.actepfilter;
}
void set_macro_running(int running) {
    g_record->record.macro_is_running = running;
}

void set_em_sets(const std::vector<std::string>& names, int active) {
    TestRecord& t = *g_record;
    // The names are copied first and the pointers taken from the copy, so the caller's vector may
    // go away. Pointers from an earlier call are invalid after this assignment, which is why they
    // are cleared and rebuilt.
    t.em_set_names = names;
    t.em_set_pointers.clear();
    for (std::string& n : t.em_set_names) t.em_set_pointers.push_back(n.data());
    t.record.giNumEmFilterWheelSets = int32_t(names.size());
    t.record.giActiveEmFilterWheelSet = active;
    t.record.gcEmFilterWheelSetNames = t.em_set_pointers.data();
}

}  // namespace link_test
