// panelweave: stitches the panels of one multi-panel image file into one
// image, from options on the command line; progress goes to "-StatusFile".

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/status_file.hpp"
#include "imwin/output_file.hpp"
#include "stitch/stitch.h"

namespace {

STC_StitchOptions* g_options = nullptr;
// A SIGQUIT arrived: the run stops at its next cancel test.
volatile sig_atomic_t g_quit = 0;
const char kInterrupted[] = "Stitch process interrupted\n";

void write_status(const char* message, float fraction) {
    // The run clears its cancel request when it starts; a cancel that came
    // before is passed on here, before the run's next cancel test.
    if (g_quit && g_options) g_options->cancelRequest = 1;
    if (!g_options || !g_options->statusFileName) return;
    double percent = fraction < 0 ? 0 : (fraction > 1 ? 100 : fraction * 100.0);
    frame::StatusWriteOptions how;
    how.final_newline = true;
    frame::updateStatus(g_options->statusFileName, message ? message : "", percent, how);
}

// A SIGQUIT cancels the run, which keeps the output it has made so far,
// written whole. Any other signal writes its line and ends the process; the
// status file stays as it is, the unfinished output goes and an earlier file
// at its name stays.
void on_signal(int signal) {
    if (signal == SIGQUIT) {
        g_quit = 1;
        if (g_options) g_options->cancelRequest = 1;
        return;
    }
    const char* text = nullptr;
    char other[64];
    switch (signal) {
        case SIGINT:
            text = kInterrupted;
            break;
        case SIGTERM:
            text = "Stitch process terminated abnormally\n";
            break;
        case SIGSEGV:
            text = "Stitch process encountered segmentation violation\n";
            break;
        case SIGFPE:
            text = "Stitch process encountered floating point exception\n";
            break;
        case SIGBUS:
            text = "Stitch process encountered bus error\n";
            break;
        default: {
            // Digits by hand: snprintf is not async-signal-safe.
            const char head[] = "Stitch process encountered signal ";
            size_t n = sizeof head - 1;
            std::memcpy(other, head, n);
            char digits[12];
            int d = 0, v = signal;
            do {
                digits[d++] = char('0' + v % 10);
                v /= 10;
            } while (v && d < 11);
            while (d) other[n++] = digits[--d];
            other[n++] = '\n';
            other[n] = 0;
            text = other;
        }
    }
    ssize_t ignored = ::write(2, text, std::strlen(text));
    (void)ignored;
    imwin::removePendingTemporaries();
    ::_exit(255);
}

}  // namespace

int main(int argc, char** argv) {
    auto* options = static_cast<STC_StitchOptions*>(std::calloc(1, sizeof(STC_StitchOptions)));
    if (!options) {
        std::fputs("panelweave: memory allocation error.\n", stderr);
        return 255;
    }
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGSEGV, SIGFPE, SIGBUS}) sigaction(s, &sa, nullptr);
    STC_vInitStitchOptions(options);
    g_options = options;
    int menu = 1;
    int parsed = STC_iParseStitchArgs(options, argc, argv, &menu);
    if (parsed > 0) {
        std::fputs("panelweave: invalid command line arguments.\n", stderr);
        STC_vFreeStitchBuffers(options, 1);
        return 255;
    }
    if (parsed < 0) {
        STC_vFreeStitchBuffers(options, 1);
        return 255;
    }
    options->statusCallback = write_status;
    int result = STC_iStitchImages(options);
    g_options = nullptr;
    STC_vFreeStitchBuffers(options, 1);
    if (g_quit) {
        std::fputs(kInterrupted, stderr);
        return 255;
    }
    return result == 0 ? 0 : 255;
}
