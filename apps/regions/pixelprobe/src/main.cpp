// PixelProbe: the pixel-value inspector. Start-up: the application kind,
// the window named on the command line or the single one shown, the ratio
// graph, and the quit signal.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/session.h"
#include "plot/jwcplot.h"
#include "probe_app.hpp"
#include "runutils/ct_run_utils.h"
#include "toolutils/talvanutils.h"

using namespace pixelprobe;

namespace {

// The number WMAddSignal returns, kept here because a signal handler cannot be handed it as an
// argument.
int quit_signal = -1;
// Only notes the signal. The quitting itself is left to quit_signal_proc, outside the handler.
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    do_quit_now();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        App& a = app();
        if (IWAttach() != 1) {
            std::fprintf(stderr, "Celestor must be running to start PixelProbe.\n");
            return -1;
        }
        a.kind = pixelprobe::AppKindFromSetting(IWGetConfig("CT_APPLICATION"));
        // An argument with a dash anywhere in it is not taken as a window number, so "12" names
        // window 12 while "-x" leads to the automatic attachment.
        const bool numbered = argc > 1 && !std::strchr(argv[1], '-');
        const int number = numbered ? std::atoi(argv[1]) : 0;
        // Matches the dialog's constants_on, which starts at 1.
        a.options.subtract_constants = true;
        a.keep_scale = a.kind == pixelprobe::AppKind::kCelestor;
        // The spans must fit the box before attaching, because attaching measures it.
        rebuild_spans();
        std::string title = "Inspector";
        if (numbered) title = std::to_string(number) + ": " + title;
        build_window(title);
        if (numbered) {
            // The number travels through a.field, as attach_win_cb is passed nothing. The clamp
            // keeps it to four characters, well within the field's 8 bytes.
            std::snprintf(a.field, sizeof a.field, "%d", std::clamp(number, -999, 9999));
            WMUpdateField(a.field_w);
            attach_win_cb(nullptr);
            if (a.attached) TalvanPositionNextToImage(a.window, a.shell);
        } else {
            AutoAttachSingleWindow();
        }
        WMDisplay();
        if (a.attached) WMAttachToImageWindow(a.shell, a.window);
        a.ratio_graph = JWCCreateGraph(700, 500, 0);
        // Realising the graph maps it: it stays hidden until asked for.
        if (a.ratio_graph >= 0) JWCHideGraph(a.ratio_graph);
        if (a.ratio_graph >= 0)
            JWCSetWindowTitle(
                a.ratio_graph,
                numbered ? (std::to_string(number) + ": Ratio Graph").c_str() : "Ratio Graph");
        // Registered before the handler is installed, so quit_signal is already set when a signal
        // arrives.
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("ShowValues", nullptr, on_quit_signal);
        WMAppMainLoop();
    } catch (...) {
        std::fprintf(stderr, "PixelProbe: unexpected failure\n");
        return 1;
    }
    return 0;
}
