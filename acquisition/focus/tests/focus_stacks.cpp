// Synthetic defocus series for the focus tests.
#include "focus_stacks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ct_test/process.hpp"
#include "imwin/imfile.h"

namespace focus_test {

// Has a Python script generate a defocus series, rewrites its raw floats as an image file section
// by section, and returns the script's own measures for comparison. The script must finish before
// its two output files are read.
GeneratedStack write_focus_stack(const std::string& folder, const std::string& kind, int nx, int ny,
                                 int nz, float dz, const std::string& path) {
    const std::string raw = folder + "/" + kind + ".raw";
    const std::string expected = folder + "/" + kind + ".txt";
    const std::string log = folder + "/generator.log";
    const int rc = ct_test::run_program(
        {"/usr/bin/python3", std::string(FOCUS_TEST_SCRIPTS) + "/focus_stack.py", kind,
         std::to_string(nx), std::to_string(ny), std::to_string(nz), raw, expected},
        log);
    EXPECT_EQ(rc, 0) << "see " << log;
    GeneratedStack g;
    // Each factor is widened first, so a large stack does not overflow int.
    std::vector<float> pixels(size_t(nx) * size_t(ny) * size_t(nz));
    std::FILE* in = std::fopen(raw.c_str(), "rb");
    EXPECT_NE(in, nullptr);
    // ASSERT cannot be used in a function that returns a value, so a missing file ends here with
    // no measures and best at -1.
    if (!in) return g;
    EXPECT_EQ(std::fread(pixels.data(), sizeof(float), pixels.size(), in), pixels.size());
    std::fclose(in);
    int stream = 0;
    EXPECT_EQ(IMOpen2(&stream, path.c_str(), "new"), 0);
    EXPECT_EQ(IMCrHdr2(stream, nx, ny, nz, 1, 1, 0, 2), 0);
    IMAlDel2(stream, 0.1f, 0.1f, dz);
    EXPECT_EQ(IMWrHdr(stream, "focus series", 0, 0, 1, 0), 0);
    for (int z = 0; z < nz; ++z) {
        IMPosnZWT(stream, z, 0, 0);
        EXPECT_EQ(IMWrSec(stream, pixels.data() + size_t(z) * size_t(nx) * size_t(ny)), 0);
    }
    EXPECT_EQ(IMWrHdr2(stream, 1), 0);
    IMClose(stream);
    std::ifstream text(expected);
    std::string line;
    while (std::getline(text, line)) {
        // Tested first because stod would throw on this word. With nz = 3, three numbers fill f
        // and the fourth line is the best section.
        if (line == "fail")
            g.best = -1;
        else if (int(g.f.size()) < nz)
            g.f.push_back(std::stod(line));
        else
            g.best = std::stoi(line);
    }
    EXPECT_EQ(int(g.f.size()), nz);
    return g;
}

}  // namespace focus_test
