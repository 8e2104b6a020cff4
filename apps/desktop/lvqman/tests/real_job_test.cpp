// A real job end to end: a task chain submitted for a small two-wavelength
// image goes through LVQman to lvqd, which runs velquor with an OTF made by
// tramblex; the result is read back with Python.
#include "lvqman_fixture.hpp"

#include <cmath>
#include <vector>

#include "imwin/imfile.h"
#include "postprocess/queue_client.h"
#include "postprocess/task_chain.h"

using namespace lvqman_test;

namespace {

// A stack of `waves` wavelengths (sequence ZWT) holding a Gaussian blob.
bool write_stack(const std::string& path, int nx, int ny, int nz, std::vector<float> waves,
                 double sigma, const char* title) {
    const int st = 8311;
    if (IMOpen(st, path.c_str(), "new") != 0) return false;
    IMAlCon(st, 1);
    int nw = int(waves.size());
    // The calls are chained, so the first failure skips the rest and `ok` then also stops the
    // loops below.
    bool ok = IMCrHdr2(st, nx, ny, nz, nw, 1, 0, 2) == 0 && IMAlWav(st, nw, waves.data()) == 0 &&
              IMAlDel2(st, 0.1f, 0.1f, 0.2f) == 0;
    // One plane buffer serves all sections; it is refilled before each write.
    std::vector<float> plane(size_t(nx) * ny);
    for (int w = 0; ok && w < nw; ++w) {
        for (int z = 0; ok && z < nz; ++z) {
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x) {
                    // The centre is at half of each size, 16 in a 32 pixel row. Distances are in
                    // pixels, so the blob is round in pixel counts and not in the spacing set
                    // above.
                    double dx = x - nx / 2.0, dy = y - ny / 2.0, dz = z - nz / 2.0;
                    // A background of 100 carries a peak of 10000 divided by the wavelength's
                    // number: 10100 at the centre in the first, 5100 in the second.
                    plane[size_t(y) * nx + x] = float(
                        100 + 10000.0 *
                                  std::exp(-(dx * dx + dy * dy + dz * dz) / (2 * sigma * sigma)) /
                                  (w + 1));
                }
            ok = IMPosnZWT(st, z, w, 0) == 0 && IMWrSec(st, plane.data()) == 0;
        }
    }
    // The header gets its intensity values as constants; 10100 is the peak of the first
    // wavelength.
    ok = ok && IMWrHdr(st, title, 0, 100, 10100, 150) == 0;
    // Reached after a failed write too, so the stream is closed whatever `ok` says.
    IMClose(st);
    return ok;
}

// Prints the header values a test compares, one "key value" per line.
const char* kHeaderReader = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read(1024)
order = '<' if struct.unpack('<i', data[0:4])[0] < 65536 else '>'
nx, ny, sections, mode = struct.unpack(order + '4i', data[0:16])
nwaves = struct.unpack(order + 'H', data[196:198])[0]
waves = struct.unpack(order + '5h', data[198:208])[:nwaves]
ntitles = struct.unpack(order + 'h', data[222:224])[0]
titles = [data[224 + 80 * i:304 + 80 * i].split(b'\0')[0].decode('latin-1').strip()
          for i in range(min(ntitles, 10))]
print('nx', nx)
print('ny', ny)
print('sections', sections)
print('waves', ' '.join(str(w) for w in waves))
for t in titles:
    print('title', t)
)";

}  // namespace

TEST_F(LVQmanTest, ASubmittedChainRunsVelquorThroughTheQueue) {
    ASSERT_TRUE(base_.stage_program("velquor")) << "velquor is not staged";
    ASSERT_TRUE(base_.stage_program("tramblex")) << "tramblex is not staged";
    base_.setenv("TASK_BUILDER_NUM_CPUS", "2");
    start_daemon();
    std::string home = base_.home();
    std::string input = home + "/cells.lv";
    std::string tramblex = base_.program("tramblex");
    as_ctuser([&] {
        std::string bead = home + "/bead.lv", otf = home + "/bead.otf";
        CHILD_CHECK(write_stack(bead, 32, 32, 17, {525}, 1.5, "bead"));
        // The OTF has to be complete before the chain is submitted, because the job opens it by
        // name; hence the wait for tramblex and its exit status of 0.
        CHILD_CHECK(ct_test::run_program({tramblex, bead, otf}, home + "/tramblex.log",
                                         std::chrono::seconds(120)) == 0);
        // Two wavelengths of 8 planes make the 16 sections expected in the result's header.
        CHILD_CHECK(write_stack(input, 32, 32, 8, {525, 605}, 2.0, "cells"));

        // The chain is global state, so it is cleared before its first link is set. Setting the
        // link's task comes before the cast, as the task decides which options type the link
        // holds.
        vClearTaskChain();
        vSetChainLinkTask(&gsChainLinks[0], TASK_DECONVOLUTION);
        auto* options = static_cast<DeconTaskOptions*>(gsChainLinks[0].options);
        // With the automatic choice off, the OTF just made is the one named for the run.
        options->auto_otf = 0;
        std::snprintf(options->otf_file, sizeof options->otf_file, "%s", otf.c_str());
        options->num_cycles = 3;
        // Plain deconvolution: this velquor build has no correction pass.
        options->do_corr = 0;
        options->do_norm = 0;
        options->do_bleach = 0;
        options->do_zline = 0;
        options->do_zsmooth = 0;
        // No "Start Now" is pressed in this test; the submission itself has to get the queue
        // running.
        vSetAutoRunQueue(1);
        char* files[] = {const_cast<char*>(input.c_str())};
        CHILD_CHECK(iSubmitTaskChain(1, files, 0) == 0);
    });

    // The status file and the result take their names from the input: cells.lv leads to
    // cells_status.txt and cells_D3D.lv.
    std::string status_file = home + "/cells_status.txt";
    std::string output = home + "/cells_D3D.lv";
    ASSERT_TRUE(ct_test::wait_until(
        [&] {
            // Any of the three endings stops the wait, so a job that fails is reported at once and
            // not after 120 seconds. The check that follows accepts only "finished" and prints the
            // logs of all programs otherwise.
            std::string log = ct_test::read_file(daemon_log_);
            return contains(log, "job 1 finished") || contains(log, "job 1 exit") ||
                   contains(log, "job 1 ended");
        },
        std::chrono::seconds(120)));
    EXPECT_TRUE(contains(ct_test::read_file(daemon_log_), "job 1 finished"))
        << ct_test::read_file(status_file) << "\n--- lvqd:\n"
        << ct_test::read_file(daemon_log_) << "\n--- velquor:\n"
        << ct_test::read_file(home + "/cells_D3D_log.txt") << "\n--- tramblex:\n"
        << ct_test::read_file(home + "/tramblex.log");
    std::string status = ct_test::read_file(status_file);
    while (!status.empty() && (status.back() == '\n' || status.back() == ' ')) status.pop_back();
    // Only the end of the text counts, and "Deconvolution finished." is 23 characters long. The
    // size is tested first because the subtraction is unsigned and would wrap on a shorter text.
    EXPECT_TRUE(status.size() >= 23 &&
                status.compare(status.size() - 23, 23, "Deconvolution finished.") == 0)
        << status;

    std::string script = home + "/read_header.py";
    ct_test::write_file(script, kHeaderReader);
    std::string log = home + "/header.txt";
    ASSERT_EQ(ct_test::run_program({"/usr/bin/python3", script, output}, log), 0)
        << ct_test::read_file(log);
    std::string header = ct_test::read_file(log);
    // Width and height stay as they were in the input, and 16 sections show that both wavelengths
    // kept all 8 planes.
    EXPECT_TRUE(contains(header, "nx 32\nny 32\nsections 16\n")) << header;
    EXPECT_TRUE(contains(header, "waves 525 605\n")) << header;
    EXPECT_TRUE(contains(header, "title velquor:")) << header;
    EXPECT_TRUE(exists(pid_file_)) << "the submission started a manager";
}
