// The file chooser's listing of a folder of 10 000 files ordered by date
// (reading the folder, examining every entry, ordering and filling the
// list, as its Refresh button does) against `ls -l --sort=time` of the same
// folder, in one run on an Xvfb of its own. Prints both best times of five
// and their ratio; exits 1 when the chooser takes more than 1.5 times as long.
#include <X11/Intrinsic.h>
#include <Xm/List.h>
#include <Xm/Xm.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ct_bench/scratch.hpp"
#include "ct_bench/stage.hpp"
#include "ct_bench/timing.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"

namespace {

constexpr int kFiles = 10000;
constexpr int kRounds = 5;
constexpr double kLimit = 1.5;

void drain() {
    while (WMProcEvent(0) > 0) {
    }
}

// `ls -l --sort=time folder`, its output thrown away.
void run_ls(const std::string& folder) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execlp("ls", "ls", "-l", "--sort=time", folder.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    waitpid(pid, nullptr, 0);
}

Widget find_button(Widget root, const char* name) {
    return XtNameToWidget(root, name);
}

}  // namespace

int main() {
    std::string base_path = ct_bench::temp_path("ct_fcbench_XXXXXX");
    char* base = base_path.data();
    if (!mkdtemp(base)) {
        std::perror("file_chooser_bench: mkdtemp");
        return 2;
    }
    std::string folder = std::string(base) + "/files";
    mkdir(folder.c_str(), 0755);
    for (int i = 0; i < kFiles; i++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/image_%05d.dv", folder.c_str(), (i * 7919) % kFiles);
        int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) close(fd);
        struct timeval times[2] = {{1600000000 + i * 60, 0}, {1600000000 + i * 60, 0}};
        utimes(name, times);
    }
    setenv("HOME", base, 1);
    // The stage's pixmaps and settings, wherever the bench runs from.
    std::string stage = ct_bench::find_stage();
    if (!stage.empty()) setenv("CT_BASE", stage.c_str(), 1);
    int status = 2;
    {
        ct_test::Xvfb xvfb;
        if (!xvfb.running()) {
            std::fprintf(stderr, "file_chooser_bench: no Xvfb: %s\n", xvfb.error().c_str());
        } else if (!WMInit("chooser_bench")) {
            std::fprintf(stderr, "file_chooser_bench: no display\n");
        } else {
            WMDisplay();
            drain();
            IWSetConfigBoolean("CT_FILE_CHOOSER_SORT_DATE", 1);
            WMShowFileChooser("Bench", folder.c_str(), "*", 256, 14, "", 0, nullptr, nullptr,
                              nullptr);
            drain();
            Widget dialog = XtNameToWidget(topshell, "file_chooser_popup.file_chooser");
            Widget refresh = dialog ? find_button(dialog, "*Refresh") : nullptr;
            Widget list = dialog ? XtNameToWidget(dialog, "*file_list") : nullptr;
            int items = 0;
            if (list) XtVaGetValues(list, XmNitemCount, &items, nullptr);
            if (!refresh || items != kFiles) {
                std::fprintf(stderr, "file_chooser_bench: the chooser lists %d of %d files\n",
                             items, kFiles);
            } else {
                double chooser = ct_bench::best_of(
                    kRounds,
                    [&] {
                        XtCallCallbacks(refresh, XmNactivateCallback, nullptr);
                        XSync(XtDisplay(refresh), False);
                    },
                    true);
                double ls = ct_bench::best_of(
                    kRounds, [&] { run_ls(folder); }, true);
                double ratio = chooser / ls;
                std::printf("%-44s %10s\n", "listing 10000 files by date", "ms");
                std::printf("%-44s %10.2f\n", "file chooser list (Refresh)", chooser * 1e3);
                std::printf("%-44s %10.2f\n", "ls -l --sort=time", ls * 1e3);
                std::printf("%-44s %10.2f  (limit %.1f)\n", "ratio chooser / ls", ratio, kLimit);
                ct_bench::verdict("listing time", ratio, "<=", kLimit, "ls -l --sort=time");
                status = ratio <= kLimit ? 0 : 1;
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(base, ignored);
    return status;
}
