// The stage tests' fixture.
#include "stage_fixture.hpp"

#include <cstdio>
#include <cstdlib>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "focus/focus_testing.h"
#include "formkit/dialog_hook.h"
#include "core/macro_run_state.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage/stage_controls.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace stage_test {

namespace {

// Keyword handlers are plain functions without an object argument, so what they record lives at
// namespace scope and SetUp clears it.
std::vector<std::string> g_notes;

const char* const kNoteNames[] = {"^UPDATEEXPDESIGNFSIZE", "UPDATEMAC", "^UPDATESETTINGSGUI",
                                  nullptr};

// A handler receives its arguments but not its keyword, so there is one instance for each name,
// with the index fixed at compile time.
template <int N>
void note(void* args) {
    // The comparison adds 1 to the pointer when the name starts with '^', which leaves that sign
    // out of the recorded line; "UPDATEMAC" is kept whole.
    std::string line = kNoteNames[N] + (kNoteNames[N][0] == '^');
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    g_notes.push_back(line);
}
const KeywordHandler kNoteHandlers[] = {note<0>, note<1>, note<2>, nullptr};

// Recording keywords of a test.
std::string g_record_names[8];
std::vector<std::string> g_recorded;
// Lets the free handlers reach the running test's on_dispatch. Null outside a test, which record()
// checks.
StageFixture* g_fixture = nullptr;

template <int N>
void record(void* args) {
    std::string line = g_record_names[N];
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    g_recorded.push_back(line);
    // Called after the line is stored, so a callback that looks at recorded() already finds it
    // there.
    if (g_fixture && g_fixture->on_dispatch) g_fixture->on_dispatch(line);
}
const KeywordHandler kRecordHandlers[8] = {record<0>, record<1>, record<2>, record<3>,
                                           record<4>, record<5>, record<6>, record<7>};

// Answers the stage moves of `script`.
std::string move_stage(link_test::PointListScript* script, const std::string& frame) {
    std::string line = frame;
    // Drops the closing semicolon, which would otherwise spoil the match with a bare word or with
    // "RP,Z".
    if (!line.empty() && line.back() == ';') line.pop_back();
    std::vector<double> v;
    const std::string word = line.substr(0, line.find(','));
    // Each comma starts a number and atof stops at the next comma: "AXY,1.5,2,1" gives the word
    // AXY and the values 1.5, 2 and 1. Text that is not a number reads as 0.
    for (size_t at = line.find(','); at != std::string::npos; at = line.find(',', at + 1))
        v.push_back(std::atof(line.c_str() + at + 1));
    // A missing argument counts as 0, so a short frame does not read past the values.
    auto arg = [&](size_t i) { return i < v.size() ? v[i] : 0.0; };
    double x, y, z;
    script->position(&x, &y, &z);
    if (word == "AXY")
        script->set_position(arg(0), arg(1), z);
    else if (word == "AZ")
        script->set_position(x, y, arg(0));
    else if (word == "RX")
        script->set_position(x + arg(0), y, z);
    else if (word == "RY")
        script->set_position(x, y + arg(0), z);
    else if (word == "RXY")
        script->set_position(x + arg(0), y + arg(1), z);
    else if (word == "RZ")
        script->set_position(x, y, z + arg(0));
    else if (line == "RP,Z")
        return "Z," + std::to_string(z);
    // Moves produce no text of their own here; "RP,Z" alone is answered with the current position.
    return "";
}

}  // namespace

void StageFixture::SetUp() {
    LinkFixture::SetUp();
    sink_ = work().file("dialogs.txt");
    // Dialogs go to a file in the test's work directory, which dialogs() reads back.
    ASSERT_EQ(WMSetDialogHook(sink_.c_str()), 1);
    // The stage modules keep their state in globals, so the resets from here on start a test
    // without the points, marks or limits of the one before.
    stage::reset_point_table();
    stage::reset_stage_controls();
    vResetMacroRunState();
    g_notes.clear();
    g_recorded.clear();
    g_fixture = this;
    vClearPanelDefinition();
    vFreeStageThumbnails();
    vSetThumbnailResolution(0);
    vResetStageLimits();
    vRestartStageTrail(0, 0, 0);
    vSetStageControlsClock(nullptr);
    stage::reset_matrix_focus();
    vResetFocusState();
    ASSERT_EQ(iPCRegisterKeywords(), 1);
    // Keywords are registered after the resets, and the note handlers last, once the client's and
    // the stage's own are in place.
    ASSERT_EQ(K3DStageInit(), 0);
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, kNoteNames, kNoteHandlers), 1);
}

void StageFixture::TearDown() {
    // Stops the peer before the state below goes away, since a frame arriving later would still
    // run its script and the test's on_frame.
    peer_.reset();
    stage::reset_point_table();
    stage::reset_stage_controls();
    vResetMacroRunState();
    vClearPanelDefinition();
    vFreeStageThumbnails();
    vResetStageLimits();
    // The focus-hold unit's presence, once asked (an emulator has one).
    vResetFocusState();
    g_fixture = nullptr;
    WMSetDialogHook(nullptr);
    LinkFixture::TearDown();
}

link_test::PointListScript& StageFixture::start_peer(
    const std::vector<link_test::PeerPoint>& points) {
    // The old peer works from the script owned by points_, so it has to go before points_ is
    // replaced.
    peer_.reset();
    points_ = std::make_unique<link_test::PointListScript>();
    points_->set_points(points);
    peer_ = std::make_unique<link_test::ScriptedPeer>(points_->script());
    // Connecting comes last: the port exists once the peer does, and the points are already set by
    // then.
    connect_to(peer_->port());
    return *points_;
}

link_test::PointListScript& StageFixture::start_moving_peer(
    const std::vector<link_test::PeerPoint>& points) {
    peer_.reset();
    // The callback needs the script's address, but it is passed to the script's own constructor.
    // This heap cell bridges the gap: it is filled right after construction, before the peer can
    // deliver a frame.
    link_test::PointListScript** self = new link_test::PointListScript*(nullptr);
    points_ = std::make_unique<link_test::PointListScript>([self, this](const std::string& frame) {
        // The test's hook runs before the move, so at that moment the script still reports the old
        // position.
        if (on_frame) on_frame(frame);
        return move_stage(*self, frame);
    });
    *self = points_.get();
    // Takes ownership of the cell and frees the previous one, whose script was destroyed when
    // points_ was replaced above.
    moving_self_.reset(self);
    points_->set_points(points);
    peer_ = std::make_unique<link_test::ScriptedPeer>(points_->script());
    connect_to(peer_->port());
    return *points_;
}

void StageFixture::set_camera(float pixel, int width, int height) {
    // The record gets a pointer into the fixture, not a copy, so this size is valid for as long as
    // the fixture lives.
    pixel_sizes_[0] = pixel;
    ccdstruct->gfPixSizes = pixel_sizes_;
    ccdstruct->giNumLenses = 1;
    ccdstruct->giActiveLens = 0;
    ccdstruct->giCamNum = 1;
    ccdstruct->giActiveBinning = 1;
    ccdstruct->gfScopeMag = 1;
    ccdstruct->nx = width;
    ccdstruct->ny = height;
}

void StageFixture::record_keywords(const std::vector<std::string>& names) {
    static std::vector<const char*> pointers;
    pointers.clear();
    // There are eight recording slots; further names are ignored. Repeated calls fill the slots
    // from 0 again, so the latest list defines what a slot records.
    for (size_t i = 0; i < names.size() && i < 8; ++i) {
        g_record_names[i] = names[i];
        pointers.push_back(g_record_names[i].c_str());
    }
    pointers.push_back(nullptr);
    // The closing null is already in pointers, hence size() - 1 handlers: three names make four
    // pointers and three handlers, followed by their own null.
    std::vector<KeywordHandler> handlers(kRecordHandlers, kRecordHandlers + pointers.size() - 1);
    handlers.push_back(nullptr);
    ASSERT_EQ(K3DRegisterKeywords(ccdstruct, pointers.data(), handlers.data()), 1);
}

const std::vector<std::string>& StageFixture::recorded() const {
    return g_recorded;
}

void StageFixture::start_emulator() {
    set_transport("emulator", 0);
    ASSERT_EQ(iPCInit("emulator"), 0);
    ASSERT_EQ(iPCIsEmulator(), 1);
}

Records StageFixture::dialogs() const {
    return formkit::read_dialog_records(sink_);
}

std::vector<std::string> StageFixture::dialog_texts(const std::string& kind) const {
    std::vector<std::string> out;
    for (const auto& [k, text] : dialogs())
        if (k == kind) out.push_back(text);
    return out;
}

const std::vector<std::string>& StageFixture::notes() const {
    return g_notes;
}

void StageFixture::clear_records() {
    // Opening for writing empties the dialog file, which is how earlier dialogs are forgotten.
    std::FILE* f = std::fopen(sink_.c_str(), "w");
    if (f) std::fclose(f);
    g_notes.clear();
    g_recorded.clear();
    link_test::ui().clear();
    // Stays null in tests that started no scripted peer.
    if (points_) points_->clear_lines();
}

void StageFixture::fill_table(const std::vector<link_test::PeerPoint>& points) {
    for (const link_test::PeerPoint& p : points) {
        // Writes a point as a reply line into the response buffer, for example
        // "2,1000.000,2000.000,300.000,0.000,B03", and lets the real parser store it. Values are
        // therefore rounded to three decimals.
        std::snprintf(gcPCResponse, CCD_RESPONSE_SIZE, "%d,%.3f,%.3f,%.3f,%.3f,%s", p.number, p.x,
                      p.y, p.z, p.aux, p.label.c_str());
        // The current count is the index of the new entry, so it goes up after the parse; new
        // points are added behind those already there.
        ASSERT_EQ(iParsePointReply(giNumberStagePoints, 0, 0), 0) << gcPCResponse;
        giNumberStagePoints++;
    }
}

// Sends a line the way a macro would and returns the status it leaves behind; tests expect 1 for
// success.
int StageFixture::run(const std::string& line) {
    CCDSendCommand(line.c_str(), 1);
    return *cmd_status;
}

}  // namespace stage_test
