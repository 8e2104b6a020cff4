// The experiment's intensity progress graph fed by the section writer: one
// curve per channel in its wavelength's colour, one point per section, only
// for files of more than one time point, and nothing once hidden.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Intrinsic.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "controller_client/laser_path.h"
#include "core/ccd_record.h"
#include "core/image_files.h"
#include "controller_client/progress_graph.h"
#include "ct_test/arena_env.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/xvfb.hpp"
#include "ct_test/xwd.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "plot/jwcplot.h"

namespace {

std::string colour_of(float wavelength) {
    float r = 0, g = 0, b = 0;
    vWavelengthToRGB(0, &r, &g, &b, wavelength);
    char text[16];
    std::snprintf(text, sizeof text, "#%.2x%.2x%.2x", unsigned(r * 255.0f) & 0xFF,
                  unsigned(g * 255.0f) & 0xFF, unsigned(b * 255.0f) & 0xFF);
    return text;
}

// The form library keeps process-wide state: each case runs in a child
// whose exit status is the number of the first failed step (0 all held).
class ProgressGraph : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(xvfb_.running()) << xvfb_.error(); }
    void TearDown() override { vUnpublishProgramRecord(); }  // record_ goes with the fixture
    void in_child(const std::function<int()>& body) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) _exit(body());
        const int status = ct_test::wait_child(pid, std::chrono::seconds(60));
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
    }
    // A program record with 4 x 4 images and emission filters at 435 and
    // 525 nm; the form library up.
    bool start() {
        data_ = env_.file("data");
        ::mkdir(data_.c_str(), 0755);
        IWSetConfig("LV_DATA", data_.c_str());
        IWSetConfig("K3D_DATA", data_.c_str());
        IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", 0);
        record_.nx = record_.ny = 4;
        record_.giCamNum = 1;
        record_.giActiveBinning = 1;
        record_.nemfilter = 2;
        record_.emwavelength = em_;
        record_.actemfilter = 0;
        if (iPublishProgramRecord(&record_) != 0) return false;
        ImageFilesUi ui{};
        ui.confirm = [](const char*) { return 1; };
        ui.error = [](const char*) {};
        ui.warning = [](const char*) {};
        ui.info = [](const char*, int) {};
        ui.log = [](const char*) {};
        ui.ask_name = [](char*, char*) { return 0; };
        vSetImageFilesUi(&ui);
        vSetImageViewerProgram("");
        return WMInit("K3DMain") != nullptr;
    }
    // A file of `nt` time points and two channels; nullptr on failure.
    FileInfo* open_file(const char* name, int nt) {
        if (iOpenImageFile(FILE_ID_CURRENT, name, "graph", 0) != 0) return nullptr;
        FileInfo* f = psFindFileInfo(FILE_ID_CURRENT);
        if (!f) return nullptr;
        f->nz = 1;
        f->nw = 2;
        f->nt = nt;
        f->sequence = FILE_SEQUENCE_WZT;
        return f;
    }
    // Saves one section of channel `w` whose maximum is `maximum`.
    bool save(FileInfo* f, int w, float maximum) {
        pixels_.assign(16, uint16_t(maximum));
        pixels_[0] = 1;
        gwLastPic = pixels_.data();
        *actemfilter = w;
        *gfMin = 1;
        *gfMax = maximum;
        *gfMean = maximum - 1;
        iUnsavedImages = 1;
        return iSaveImageToFile(f, 0) == 0;
    }
    static void settle() {
        XtAppContext app = WMRetAppContext();
        for (int i = 0; i < 1000 && XtAppPending(app); i++) XtAppProcessEvent(app, XtIMAll);
    }

    ct_test::ArenaEnv env_{"pg"};
    ct_test::Xvfb xvfb_;
    std::string data_;
    CCDStruct record_{};
    int32_t em_[2] = {435, 525};
    std::vector<uint16_t> pixels_;
};

TEST_F(ProgressGraph, EachChannelIsACurveOfItsSectionsMaximaInItsColour) {
    in_child([this] {
        if (!start()) return 1;
        vResetProgressGraph();
        // One time point: no graph.
        FileInfo* single = open_file("single", 1);
        if (!single || !save(single, 0, 100) || !save(single, 1, 200)) return 2;
        if (iGetProgressGraphHandle() != -1) return 3;
        iCloseImageFile(single, 0, nullptr, 0);

        FileInfo* f = open_file("series", 3);
        if (!f) return 4;
        const float maxima[3][2] = {{300, 1200}, {320, 1150}, {340, 1100}};
        for (int t = 0; t < 3; t++)
            for (int w = 0; w < 2; w++)
                if (!save(f, w, maxima[t][w])) return 5;
        if (iGetProgressGraphHandle() < 0) return 6;
        for (int w = 0; w < 2; w++) {
            float xy[8] = {};
            if (iGetProgressGraphPoints(w, xy, 4) != 3) return 7;
            for (int t = 0; t < 3; t++)
                if (xy[2 * t] != float(t) || xy[2 * t + 1] != maxima[t][w]) return 8;
            if (cGetProgressGraphColour(w) != colour_of(float(em_[w]))) return 9;
        }
        // The curves in the picture carry their channels' colours (the
        // picture is taken again until the graph has drawn them).
        Widget shell = JWCGetShellWidget(iGetProgressGraphHandle());
        if (!shell) return 10;
        size_t found[2] = {};
        for (int round = 0; round < 50 && (found[0] < 10 || found[1] < 10); round++) {
            XSync(XtDisplay(shell), False);
            settle();
            if (!XtWindow(shell)) continue;
            ct_test::XwdImage image;
            std::string error;
            if (!ct_test::grab_window(std::getenv("DISPLAY"), XtWindow(shell),
                                      env_.file("graph.xwd"), env_.file("xwd.log"), &image,
                                      &error)) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 11;
            }
            for (int w = 0; w < 2; w++) {
                const uint32_t rgb =
                    uint32_t(std::stoul(cGetProgressGraphColour(w) + 1, nullptr, 16));
                found[w] = 0;
                for (uint32_t p : image.rgb) found[w] += p == rgb;
            }
        }
        if (found[0] < 10 || found[1] < 10) {
            std::fprintf(stderr, "curve pixels: %zu and %zu\n", found[0], found[1]);
            return 12;
        }
        // Hidden: no more points.
        vSetProgressGraphHidden(0, PROGRESS_GRAPH_MAX);
        iCloseImageFile(f, 0, nullptr, 0);
        FileInfo* g = open_file("hidden", 3);
        if (!g || !save(g, 0, 500)) return 13;
        if (iGetProgressGraphPoints(0, nullptr, 0) != 3) return 14;
        // Shown again with the mean: a new file starts the curves afresh.
        vSetProgressGraphHidden(1, PROGRESS_GRAPH_MEAN);
        iCloseImageFile(g, 0, nullptr, 0);
        FileInfo* h = open_file("mean", 2);
        if (!h || !save(h, 0, 500)) return 15;
        float xy[2] = {};
        if (iGetProgressGraphPoints(0, xy, 1) != 1 || xy[1] != 499.0f) return 16;
        vResetProgressGraph();
        return 0;
    });
}

}  // namespace
