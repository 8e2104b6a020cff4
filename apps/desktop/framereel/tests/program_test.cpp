// FrameReel started as its own program in a launched session, driven from
// the screen by xdotool: "Do It" makes a movie ffprobe reads, "Interrupt"
// cancels and leaves nothing, an overwrite answered No keeps the old movie.

#include "program_session.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

#include "field_text.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kSize = 64, kWindow = 96;

class FrameReelProgram : public loc_test::ProgramSession {
  protected:
    void SetUp() override {
        ProgramSession::SetUp();
        if (HasFatalFailure()) return;
        tmp_ = env_.file("tmp");
        data_ = env_.file("data");
        ASSERT_EQ(mkdir(tmp_.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
        env_.dir().setenv("TMPDIR", tmp_);
    }

    // Window 1 of `sections` Z sections, a bright spot five columns further
    // right in each, saved under `file`.
    void spot_window(int sections, const std::string& file) {
        ASSERT_NE(open_window(1, kSize, kSize, sections), nullptr);
        for (int z = 0; z < sections; ++z) {
            std::vector<uint16_t> plane(size_t(kSize) * kSize, 0);
            for (int y = 8; y < 12; ++y)
                for (int x = 0; x < 4; ++x) plane[size_t(y) * kSize + size_t(4 + 5 * z + x)] = 1000;
            ASSERT_TRUE(write_plane(1, kSize, kSize, z, 0, 0, plane));
        }
        place(1, kWindow, kWindow);
        ASSERT_EQ(IWAlFilename(1, 0, file.c_str()), 1);
        IMClose(1);
    }

    // Everything under the run's temporary folder.
    std::vector<std::string> leftovers() {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_))
            names.push_back(e.path().string());
        return names;
    }

    // The text of an unlabelled field: the movie's path (the topmost) or
    // the status below the Z and time rows (the lowest).
    std::string unlabelled_field(bool lowest) {
        Display* display = XOpenDisplay(xvfb_.display().c_str());
        if (!display) return "no display";
        std::istringstream ids(xdotool("search --onlyvisible --name '^field:$'"));
        std::string chosen;
        int chosen_y = 0;
        for (std::string id; std::getline(ids, id);) {
            int x = 0, y = 0;
            Window child = 0;
            XTranslateCoordinates(display, std::stoul(id), DefaultRootWindow(display), 0, 0, &x, &y,
                                  &child);
            if (chosen.empty() || (lowest ? y > chosen_y : y < chosen_y)) {
                chosen = id;
                chosen_y = y;
            }
        }
        std::string text = "no such field";
        if (!chosen.empty())
            text = program_test::field_text(display, chosen, [&](const auto& args) {
                std::string line;
                for (const std::string& a : args) line += " '" + a + "'";
                xdotool(line);
            });
        XCloseDisplay(display);
        return text;
    }
    std::string status() { return unlabelled_field(true); }

    std::string probe(const std::string& movie) {
        const std::string log = env_.file("probe.log");
        EXPECT_EQ(ct_test::run_program(
                      {"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                       "-show_entries", "stream=nb_read_frames,width,height,r_frame_rate", "-of",
                       "default=noprint_wrappers=1", movie},
                      log),
                  0);
        return ct_test::read_file(log);
    }

    std::string tmp_, data_;
};

TEST_F(FrameReelProgram, DoItMakesAMovieOfEverySection) {
    spot_window(10, data_ + "/cells.img");
    ASSERT_FALSE(HasFatalFailure());
    const std::string movie = data_ + "/cells.mov";
    start("FrameReel", {"1"});
    // The output proposed from the window's file, Quicktime by default.
    ASSERT_FALSE(find("Do It").empty()) << output();
    EXPECT_EQ(unlabelled_field(false), movie) << names();
    click("Do It");
    std::string state;
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            state = status();
            return state == "Finished";
        },
        120s))
        << state << "\n"
        << output() << dialogs();
    const std::string info = probe(movie);
    EXPECT_NE(info.find("nb_read_frames=10\n"), std::string::npos) << info;
    EXPECT_NE(info.find("width=96\n"), std::string::npos) << info;
    EXPECT_NE(info.find("height=96\n"), std::string::npos) << info;
    EXPECT_NE(info.find("r_frame_rate=5/1\n"), std::string::npos) << info;
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(dialogs(), "");
}

TEST_F(FrameReelProgram, InterruptCancelsAndLeavesNothing) {
    // Enough sections that the capture is still running when the click lands.
    spot_window(40, data_ + "/cells.img");
    ASSERT_FALSE(HasFatalFailure());
    start("FrameReel", {"1"});
    click("Do It");
    // The first frame is written: the capture runs.
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            for (const std::string& p : leftovers())
                if (p.size() > 4 && p.compare(p.size() - 4, 4, ".jpg") == 0) return true;
            return false;
        },
        60s))
        << output();
    click("Interrupt");
    std::string state;
    EXPECT_TRUE(ct_test::wait_until(
        [&] {
            state = status();
            return state == "Canceled";
        },
        60s))
        << state;
    EXPECT_FALSE(std::filesystem::exists(data_ + "/cells.mov"));
    EXPECT_TRUE(leftovers().empty());
    EXPECT_EQ(dialogs(), "");
}

TEST_F(FrameReelProgram, OverwriteAnsweredNoKeepsTheOldMovie) {
    spot_window(3, data_ + "/cells.img");
    ASSERT_FALSE(HasFatalFailure());
    const std::string movie = data_ + "/cells.mov";
    ct_test::write_file(movie, "old movie");
    const std::string answers = env_.file("answers.txt");
    ct_test::write_file(answers, "0\n");
    env_.dir().setenv("WM_DIALOG_ANSWERS", answers);
    start("FrameReel", {"1"});
    click("Do It");
    EXPECT_TRUE(wait_record("CONFIRM", "Movie Output File Exists.\nDo you want to overwrite it?"))
        << dialogs() << output();
    // The dialog is back for another try, nothing captured.
    EXPECT_FALSE(find("Do It").empty());
    EXPECT_NE(status(), "Finished");
    EXPECT_EQ(ct_test::read_file(movie), "old movie");
    EXPECT_TRUE(leftovers().empty());
}

}  // namespace
