// The controller's replies to the focus-hold requests, read as the program
// reads them: the SLFOCUS modes (measure, maintain, the look-up-table modes)
// and the per-point correction. The input's lines are the replies, one per
// exchange in order (the last line answers every later exchange). Nothing
// goes over a transport: the link's reply source answers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "core/keywords.h"
#include "focus/focus.h"
#include "focus/focus_testing.h"
#include "formkit/dialog_hook.h"
#include "stage/stage_keywords.h"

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
int32_t lens_ids[1] = {10612};

void set_up() {
    static bool done = false;
    if (done) return;
    done = true;
    // Standard error's stream goes to /dev/null; descriptor 2 stays for the fuzzer's
    // statistics and any sanitizer report.
    std::FILE* null = std::fopen("/dev/null", "w");
    if (!null) std::abort();
    stderr = null;
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    WMSetDialogHook("/dev/null");
    vPCSetLinkUi(&kQuietUi);
    vPCSetShutdown([] { return 1; });
    vPCSetFatalExit([](int) { std::abort(); });
    vPCSetReplySource(answer);
    record.gcPCType = transport;
    record.giNumLenses = 1;
    record.giLensIDs = lens_ids;
    iPublishProgramRecord(&record);
    iPCRegisterKeywords();
    K3DStageInit();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_up();
    replies.clear();
    next_reply = 0;
    std::string line;
    for (size_t i = 0; i < size; i++) {
        const char c = static_cast<char>(data[i]);
        if (c == '\n') {
            replies.push_back(line);
            line.clear();
        } else if (line.size() < PC_REPLY_MAX) {
            line += c;
        }
    }
    replies.push_back(line);

    vResetFocusState();
    vSetSLIOPresenceForTests(1);
    vSetCurrentPlateTypeForTests(3);
    for (const char* command : {"SLFOCUS Maintain,0.5,3", "SLFOCUS Measure", "SLFOCUS MeasureLUT",
                                "SLFOCUS MoveLUT", "SLFOCUS EnableLUT", "SLFOCUS Maintain"})
        CCDSendCommand(command, 1);
    float z = 0;
    iSLIOFocusAtPoint(1, 5, 1, &z, 0.1f, 0.1f, 2.0f);
    iSLIOFocusAtPoint(0, 1, 0, &z, 0.1f, 0.1f, 0.0f);
    iSLIOFindLUT();
    vSetCurrentPlateTypeForTests(0);
    vResetFocusState();
    return 0;
}
