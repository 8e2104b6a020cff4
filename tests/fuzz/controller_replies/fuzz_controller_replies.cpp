// The controller's replies at start-up of the filter controls, read as the
// program reads them: the filter wheel sets, the four filter tables with the
// turret list and position, both shutter lists and the lamps, then the
// channel table built on them. The input's lines are the replies, one per
// exchange in order (the last line answers every later exchange). Nothing
// goes over a transport: the link's reply source answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/filter_panel.h"
#include "controller_client/filter_tables.h"
#include "controller_client/filters.h"
#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "controller_client/shutters.h"
#include "controller_client/acq_modes.h"
#include "core/ccd_record.h"

namespace {

std::vector<std::string> replies;
size_t next_reply = 0;

void answer(const char*, char* reply) {
    const std::string& text =
        replies.empty() ? std::string() : replies[std::min(next_reply, replies.size() - 1)];
    next_reply++;
    std::snprintf(reply, PC_REPLY_SIZE, "%s", text.c_str());
}

void quiet(const char*) {}

const PCLinkUi kQuietUi = {
    quiet,
    quiet,
    [](const char*, int) {},
    quiet,
    [] {},
    [](const char*, const char*) { return 0; },
    [](int) {},
    [](char*, const char*) { return 0; },
    quiet,
    quiet,
};

CCDStruct record{};
char transport[] = "network";

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    // The readers' diagnostics would flood the run: the stream goes to
    // /dev/null; descriptor 2 stays for the fuzzer's statistics and any
    // sanitizer report.
    std::FILE* null = std::fopen("/dev/null", "w");
    if (!null) std::abort();
    stderr = null;
    vPCSetLinkUi(&kQuietUi);
    vPCSetShutdown([] { return 1; });
    vPCSetFatalExit([](int) { std::abort(); });
    vPCSetReplySource(answer);
    record.gcPCType = transport;
    record.gfExposure = 0.1f;
    record.iFramesToAvg = 1;
    record.diswid = 21;
    record.giActiveEmFilterWheelSet = -1;
    iPublishProgramRecord(&record);
    iPCRegisterKeywords();
}

void free_shutter_lists() {
    for (char** names : {record.cExSysNames, record.cEmSysNames}) {
        for (int i = 0; names && names[i]; i++) std::free(names[i]);
        std::free(names);
    }
    std::free(record.iExShutterActive);
    std::free(record.iEmShutterActive);
    record.iNumExShutters = record.iNumEmShutters = 0;
    record.iExShutterActive = record.iEmShutterActive = nullptr;
    record.cExSysNames = record.cEmSysNames = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    replies.clear();
    next_reply = 0;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            replies.push_back(line);
            line.clear();
        } else if (data[i] != '\0') {
            line += char(data[i]);
        }
    }
    replies.push_back(line);

    vReadFilterWheelSets();
    iLoadFilterTables();
    init_shutter_lists(0);
    iInitLamps(0);
    vBuildAcqModes();
    iGetCurrentAcqMode();

    vFreeAcqModeTable();
    vFreeLamps();
    vFreeMTFilters();
    vFreeFilterTables();
    vFreeFilterWheelSets();
    free_shutter_lists();
    return 0;
}
