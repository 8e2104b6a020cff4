// SI utilities: the microscope description, imaging modes, OTF checks,
// alignment parameters and the copy of parameter files.

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>

#include "imwin/imfile.h"
#include "postprocess/vorta_utils.h"
#include "process_state.hpp"
#include "test_images.hpp"
#include "ct_test/work_dir.hpp"

using ct_test::read_file;
using ct_test::WorkDir;
using ct_test::write_file;

namespace {

// A CT_BASE holding config/VortaDrawerSetup.ini copied from a fixture.
void stage_config(WorkDir& dir, const char* fixture) {
    std::string base = dir.file("base");
    mkdir(base.c_str(), 0755);
    mkdir((base + "/config").c_str(), 0755);
    write_file(base + "/config/VortaDrawerSetup.ini",
               read_file(std::string(POSTPROCESS_FIXTURES) + "/" + fixture));
    // The variable is set in the test process and a child forked later inherits it.
    dir.setenv("CT_BASE", base);
}

// The local date as day, abbreviated month and year without separators, the form in which it
// appears in the parameter file names.
std::string today() {
    char text[32];
    time_t now = time(nullptr);
    struct tm tm_now;
    localtime_r(&now, &tm_now);
    strftime(text, sizeof text, "%d%b%Y", &tm_now);
    return text;
}

// The configuration is read once per process, so each reading runs in a
// child and reports what the queries answered.
std::string describe_config(void*) {
    std::ostringstream out;
    // These two must be asked before any query that loads the file. The expected null and 1,
    // against VORTA-7 and 3 at the end, show that asking them does not load it. A null pointer may
    // not be streamed, so only a word for it is printed.
    out << "id-before=" << (cGetVortaImagingSystemId() ? "set" : "null")
        << " version-before=" << iGetVortaConfigVersion() << "\n";
    char** names = nullptr;
    int n = iGetDrawerNames(&names);
    out << "drawers=" << n << ":";
    for (int i = 0; i < n; ++i) out << "[" << names[i] << "]";
    // The list has one more element than the count, a null that ends it.
    out << " last-null=" << (names && names[n] == nullptr) << "\n";
    for (int d = 0; d < n; ++d) {
        DrawerChannel* e = nullptr;
        int m = iGetModalityChannels(d, &e);
        out << "drawer" << d << ":";
        // An entry without a name keeps a null pointer in the drawer table, as
        // "Northeast/0/(null)" shows.
        for (int i = 0; i < m; ++i)
            out << " " << e[i].position << "/" << e[i].wavelength << "/"
                << (e[i].name ? e[i].name : "(null)");
        out << "\n";
    }
    // n is one past the last drawer; -1 tells a drawer that does not exist from one without
    // entries.
    out << "no-drawer=" << iGetModalityChannels(n, nullptr) << "\n";
    int* w = nullptr;
    char** cn = nullptr;
    int c = iGetVortaChannelList(&w, &cn);
    out << "emission=" << c << ":";
    // Unlike the drawer table, this list holds an empty string for a missing name ("0/"), so the
    // name is streamed without a null test.
    for (int i = 0; i < c; ++i) out << " " << w[i] << "/" << cn[i];
    out << "\n";
    out << "id=" << (cGetVortaImagingSystemId() ? cGetVortaImagingSystemId() : "null")
        << " version=" << iGetVortaConfigVersion() << "\n";
    return out.str();
}

std::string query_config(void*) {
    std::ostringstream out;
    float k0[3];
    vGetDefaultK0Angles(k0);
    out << "k0=" << k0[0] << "," << k0[1] << "," << k0[2] << "\n";
    // A wavelength without a spacing of its own answers 0 and does not fall back to the base: 488
    // gives 0.198, 561 gives 0 although the base is 0.2065.
    out << "base=" << fGetBaseLineSpacing() << " ex488=" << fGetChannelLineSpacing(488)
        << " ex561=" << fGetChannelLineSpacing(561) << " tirf488=" << fGetTIRFLineSpacing(488)
        << " tirf561=" << fGetTIRFLineSpacing(561) << "\n";
    // The answers are position numbers: East 1, West 2, Northwest 4. 0 means no single answer,
    // either because the wavelength is absent (999) or because it occurs twice (525 in drawer 1).
    out << "pos(0,605)=" << iGetCameraPosition(0, 605)
        << " pos(1,488)=" << iGetCameraPosition(1, 488)
        << " pos(1,525)=" << iGetCameraPosition(1, 525)
        << " pos(1,683)=" << iGetCameraPosition(1, 683)
        << " pos(1,999)=" << iGetCameraPosition(1, 999) << "\n";
    // Two entries of drawer 1 have 525, GFP and YFP; the first gives the name. An unknown
    // wavelength gives an empty string, not null.
    out << "name(1,525)=" << cGetDrawerChannelName(1, 525) << " name(0,777)=["
        << cGetDrawerChannelName(0, 777) << "]\n";
    int w525[] = {525}, w605[] = {605}, w525_683[] = {525, 683}, w605_683[] = {605, 683};
    // A drawer must hold all the wavelengths asked for. 605 is only in drawer 0 and 683 only in
    // drawer 1, so the pair gives -1. 525 is in both drawers and the answer is 1. An empty request
    // matches no drawer.
    out << "find525=" << iFindDrawerForWavelengths(1, w525)
        << " find605=" << iFindDrawerForWavelengths(1, w605)
        << " find525_683=" << iFindDrawerForWavelengths(2, w525_683)
        << " find605_683=" << iFindDrawerForWavelengths(2, w605_683)
        << " find_none=" << iFindDrawerForWavelengths(0, w525) << "\n";
    int* ids = nullptr;
    char** lens = nullptr;
    int nl = iGetVortaLensList(&ids, &lens);
    out << "lenses=" << nl << ":" << (nl > 0 ? lens[0] : "") << "\n";
    // The last argument selects the kind of file: 2 gives AlignParams with .dat, 0 gives
    // SandRParams with .ini. In the lens name blanks, "/" and "." become "_", so "60x/1.42" turns
    // into "60x_1_42". Lens 5 is not in the list and appears as its number.
    out << "param=" << cGetParamFileName("Standard", 10612, 2) << "\n";
    out << "param5=" << cGetParamFileName("Standard", 5, 0) << "\n";
    return out.str();
}

TEST(VortaConfig, DrawerHeadersEntriesAndTheEmissionFallback) {
    pp_test::FreshState fresh;
    WorkDir dir("vcfg");
    stage_config(dir, "VortaDrawerSetup.ini");
    // The child starts without a configuration loaded here, and what it loads is gone when it
    // ends, so the tests do not depend on their order.
    std::string got = pp_test::in_child(describe_config, nullptr);
    EXPECT_EQ(got,
              "id-before=null version-before=1\n"
              "drawers=2:[Standard][FRET set] last-null=1\n"
              "drawer0: East/525/GFP West/605/mCherry Northeast/0/(null)\n"
              "drawer1: east/488/CFP West/525/GFP West/525/YFP Northwest/683/Cy5\n"
              "no-drawer=-1\n"
              // No emission lines: built from the drawers, the repeated
              // 525/GFP only once.
              "emission=6: 525/GFP 605/mCherry 0/ 488/CFP 525/YFP 683/Cy5\n"
              "id=VORTA-7 version=3\n");
}

TEST(VortaConfig, EmissionLinesNeedBothWordsAndReplaceTheFallback) {
    pp_test::FreshState fresh;
    WorkDir dir("vemi");
    stage_config(dir, "VortaEmission.ini");
    std::string got = pp_test::in_child(
        [](void*) -> std::string {
            int* w = nullptr;
            char** n = nullptr;
            int c = iGetVortaChannelList(&w, &n);
            std::ostringstream out;
            out << c << ":";
            for (int i = 0; i < c; ++i) out << " " << w[i] << "/" << n[i];
            // Reads the element behind the last one: the wavelengths end with 0 and the names with
            // null.
            out << " end=" << w[c] << "/" << (n[c] ? "set" : "null");
            return out.str();
        },
        nullptr);
    EXPECT_EQ(got, "2: 525/GFP 683/Cy5 end=0/null");
}

// A blank before the colon makes another key: that k0 line sets nothing,
// the line after it with the plain key does.
TEST(VortaConfig, KeyIsAllTextBeforeTheColon) {
    pp_test::FreshState fresh;
    WorkDir dir("vkey");
    std::string base = dir.file("base");
    mkdir(base.c_str(), 0755);
    mkdir((base + "/config").c_str(), 0755);
    dir.setenv("CT_BASE", base);
    // Writes a configuration with the given microscope lines and returns the angles that a new
    // process reads from it. Each call waits for its child, so two calls inside one expectation do
    // not disturb each other, whichever runs first.
    auto angles = [&](const std::string& microscope) {
        write_file(base + "/config/VortaDrawerSetup.ini",
                   "[Configuration]\nfile_format: 3\n[Microscope]\n" + microscope);
        return pp_test::in_child(
            [](void*) -> std::string {
                VortaUtilsReadConfig();
                // No expected result contains -1, so a query that left the array alone would show
                // up.
                float k0[3] = {-1, -1, -1};
                vGetDefaultK0Angles(k0);
                std::ostringstream out;
                out << k0[0] << " " << k0[1] << " " << k0[2];
                return out.str();
            },
            nullptr);
    };
    // The two files differ only in the k0 line, so equal answers prove that it had no effect,
    // without writing the default angles into the test.
    EXPECT_EQ(angles("k0 : 0.5 1.5 2.5\nlinespacing: 0.2\n"), angles("linespacing: 0.2\n"));
    // Upper case in the key is accepted; the blank before the colon is what matters. The values
    // are those of the second line.
    EXPECT_EQ(angles("k0 : 0.5 1.5 2.5\nK0: 0.25 1.25 2.25\n"), "0.25 1.25 2.25");
}

TEST(VortaConfig, QueriesAnswerFromTheTables) {
    pp_test::FreshState fresh;
    WorkDir dir("vqry");
    stage_config(dir, "VortaDrawerSetup.ini");
    std::string got = pp_test::in_child(query_config, nullptr);
    // Parameter file names are built in the user's configuration folder, not under CT_BASE.
    std::string folder = dir.path() + "/CelestorConfig";
    EXPECT_EQ(got,
              "k0=0.1,1.2,2.3\n"
              "base=0.2065 ex488=0.198 ex561=0 tirf488=0.181 tirf561=0\n"
              // Two entries with 525 in drawer 1: no single position.
              "pos(0,605)=2 pos(1,488)=1 pos(1,525)=0 pos(1,683)=4 pos(1,999)=0\n"
              "name(1,525)=GFP name(0,777)=[]\n"
              "find525=1 find605=0 find525_683=1 find605_683=-1 find_none=-1\n"
              "lenses=1:Plan Apo 60x/1.42 Oil\n"
              "param=" +
                  folder + "/AlignParams_Standard_Plan_Apo_60x_1_42_Oil_" + today() +
                  ".dat\n"
                  "param5=" +
                  folder + "/SandRParams_Standard_5_" + today() + ".ini\n");
}

TEST(VortaConfig, MissingFileLeavesEveryTableEmpty) {
    pp_test::FreshState fresh;
    WorkDir dir("vnone");
    // The folder is never created, so there is no file to open.
    dir.setenv("CT_BASE", dir.file("nothing"));
    std::string got = pp_test::in_child(
        [](void*) -> std::string {
            int w[] = {525};
            std::ostringstream out;
            // The out pointers are null here: the list queries accept that and still return a
            // count.
            out << VortaUtilsReadConfig() << " " << iGetDrawerNames(nullptr) << " "
                << iFindDrawerForWavelengths(1, w) << " [" << cGetDrawerChannelName(0, 525) << "] "
                << fGetChannelLineSpacing(488) << " " << iGetVortaChannelList(nullptr, nullptr);
            return out.str();
        },
        nullptr);
    // In order: reading failed (1), no drawers, no matching drawer (-1), an empty name, no spacing
    // and no channels.
    EXPECT_EQ(got, "1 0 -1 [] 0 0");
}

// One image and the mode expected for it. Empty titles leave the decision to the section count and
// the spacing.
struct ModeCase {
    const char* label;
    std::vector<std::string> titles;
    int nz;
    float dz;
    int mode;
};

TEST(VortaImagingMode, FromTitlesThenFromGeometry) {
    pp_test::FreshState fresh;
    WorkDir dir("vmode");
    // Without a telling title the section count decides: 1, or a count that 5 does not divide
    // (12), gives mode 1. 35 sections are seven groups of five and give 5. Eight groups give 6 at
    // a spacing of 0.125 or 0.2, the bound included, and 5 at 0.3. In the first case the mode name
    // stands in the middle of the second title, so it is searched for within the text.
    const ModeCase cases[] = {
        {"title 3D 2Beam", {"acquired", "SI: 3D 2Beam SI, 5 phases"}, 45, 0.125f, 3},
        {"title TIRF", {"2D TIRF SI"}, 1, 0.1f, 4},
        // The first title naming a mode decides, before later ones.
        {"first title wins", {"Conventional", "3D 3Beam SI"}, 45, 0.1f, 1},
        {"one section", {}, 1, 0.1f, 1},
        {"not a multiple of 5", {}, 12, 0.1f, 1},
        {"seven groups", {}, 35, 0.1f, 5},
        {"eight groups in range", {}, 40, 0.125f, 6},
        {"upper bound", {}, 40, 0.2f, 6},
        {"eight groups coarse", {}, 40, 0.3f, 5},
    };
    // Every case writes the same file name again, so the stream is closed at the end of each pass.
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.label);
        pp_test::ImageSpec spec;
        spec.nz = c.nz;
        spec.dz = c.dz;
        spec.titles = c.titles;
        std::string path = dir.file("mode.lv");
        ASSERT_TRUE(pp_test::write_image(path, spec));
        int stream = 0;
        ASSERT_EQ(IMOpen2(&stream, path.c_str(), "ro"), 0);
        EXPECT_EQ(VortaGetImagingMode(stream), c.mode);
        IMClose(stream);
    }
    // A stream that was never opened gives 0, which is none of the modes in the table.
    EXPECT_EQ(VortaGetImagingMode(9999), 0);
    EXPECT_STREQ(cGetSIModeName(6), "3D 3Beam SI");
    // 7 lies beyond the last mode; the name is still a printable string.
    EXPECT_STREQ(cGetSIModeName(7), "Unknown");
    EXPECT_STREQ(cGetSIOTFGroupKey(3), "VORTA_2BEAM_OTF_GROUP");
    EXPECT_STREQ(cGetSIOTFGroupKey(4), "VORTA_TIRF_OTF_GROUP");
    // Only 2-beam and TIRF are shown with groups of their own; conventional mode 1 is given the
    // 3-beam key.
    EXPECT_STREQ(cGetSIOTFGroupKey(1), "VORTA_3BEAM_OTF_GROUP");
}

TEST(VortaImagingMode, OTFCheckByModeAndTheOtfExtension) {
    pp_test::FreshState fresh;
    WorkDir dir("votf");
    pp_test::ImageSpec two_beam;
    // One section alone would count as conventional, so it is the title that makes this image
    // 2-beam.
    two_beam.titles = {"3D 2Beam SI"};
    pp_test::ImageSpec three_beam;
    // No title here: 40 sections at 0.125 are recognised as 3-beam from the geometry.
    three_beam.nz = 40;
    three_beam.dz = 0.125f;
    pp_test::ImageSpec plain;  // one section: conventional
    ASSERT_TRUE(pp_test::write_image(dir.file("two.lv"), two_beam));
    ASSERT_TRUE(pp_test::write_image(dir.file("three.lv"), three_beam));
    // The extension is in upper case, so the test also covers that case is ignored.
    ASSERT_TRUE(pp_test::write_image(dir.file("lens.OTF"), plain));
    ASSERT_TRUE(pp_test::write_image(dir.file("two_otf.lv"), two_beam));

    char message[500] = {0};
    // A conventional OTF named ".otf" counts as a 3-beam OTF.
    EXPECT_EQ(iCheckImageOTFMatch(dir.file("three.lv").c_str(), dir.file("lens.OTF").c_str(),
                                  message, sizeof message),
              0);
    // The exception for the extension stands in for a 3-beam OTF only: the 2-beam image gets 1 and
    // a message.
    EXPECT_EQ(iCheckImageOTFMatch(dir.file("two.lv").c_str(), dir.file("lens.OTF").c_str(), message,
                                  sizeof message),
              1);
    EXPECT_EQ(std::string(message),
              "The 2-Beam image file:\n\n    " + dir.file("two.lv") + "\n\nrequires a 2-Beam OTF.");
    // This OTF has no .otf extension and matches by its own mode. A null buffer of size 0 is
    // allowed when the caller wants no text.
    EXPECT_EQ(
        iCheckImageOTFMatch(dir.file("two.lv").c_str(), dir.file("two_otf.lv").c_str(), nullptr, 0),
        0);
    // -1 separates a file that cannot be opened from a mismatch, which is 1.
    EXPECT_EQ(iCheckImageOTFMatch(dir.file("two.lv").c_str(), dir.file("absent.otf").c_str(),
                                  message, sizeof message),
              -1);
    EXPECT_EQ(std::string(message), "Could not open OTF file:\n\n  " + dir.file("absent.otf"));
}

TEST(VortaFiles, OTFGroupsRoundTripAndList) {
    pp_test::FreshState fresh;
    WorkDir dir("vgrp");
    char* paths[] = {const_cast<char*>("/otf/a 525.otf"), const_cast<char*>("/otf/b.otf")};
    int waves[] = {525, 605};
    ASSERT_EQ(iWriteOTFGroup("Beads", 2, paths, waves), 0);
    // The count limits what is taken: only the first path and wavelength of the same arrays are
    // written.
    ASSERT_EQ(iWriteOTFGroup("Alpha", 1, paths, waves), 0);
    // The first line holds the count, then one "wavelength;path" line follows for each file. The
    // blank inside the first path must survive the round trip.
    EXPECT_EQ(read_file(dir.path() + "/CelestorConfig/VortaOTFGroup_Beads.txt"),
              "2\n525;/otf/a 525.otf\n605;/otf/b.otf\n");
    char** read_paths = nullptr;
    int* read_waves = nullptr;
    ASSERT_EQ(iReadOTFGroup("Beads", &read_paths, &read_waves), 2);
    EXPECT_STREQ(read_paths[0], "/otf/a 525.otf");
    EXPECT_EQ(read_waves[1], 605);
    char** names = nullptr;
    // Beads was written first, yet Alpha is listed first: the names come sorted, and a null ends
    // them.
    ASSERT_EQ(iListOTFGroups(&names), 2);
    EXPECT_STREQ(names[0], "Alpha");
    EXPECT_STREQ(names[1], "Beads");
    EXPECT_EQ(names[2], nullptr);
    // A count line that promises more than follows; "," is no separator.
    write_file(dir.path() + "/CelestorConfig/VortaOTFGroup_Short.txt", "3\n488:/otf/c.otf\n");
    // The result is the promised 3, not the one line found. The missing paths are null, so a
    // caller has to test each path before using it. The line also shows ":" accepted in place of
    // ";".
    ASSERT_EQ(iReadOTFGroup("Short", &read_paths, &read_waves), 3);
    EXPECT_EQ(read_waves[0], 488);
    EXPECT_STREQ(read_paths[0], "/otf/c.otf");
    EXPECT_EQ(read_paths[1], nullptr);
    EXPECT_EQ(iReadOTFGroup("Missing", &read_paths, &read_waves), 0);
    // A count no group can hold is no group: nothing is sized from it.
    for (const char* count : {"2147483647", "100000"}) {
        SCOPED_TRACE(count);
        write_file(dir.path() + "/CelestorConfig/VortaOTFGroup_Huge.txt",
                   std::string(count) + "\n525;/otf/a.otf\n");
        EXPECT_EQ(iReadOTFGroup("Huge", &read_paths, &read_waves), 0);
    }
}

TEST(VortaFiles, AlignParamsMatchWithinTwoNanometres) {
    pp_test::FreshState fresh;
    WorkDir dir("valign");
    std::string path = dir.file("align.ini");
    int positions[] = {1, 2};
    int waves[] = {525, 605};
    float a[] = {1.5f, 2.5f}, b[] = {0.25f, 0.5f}, c[] = {-1, -2}, d[] = {3, 4};
    // The four value arrays run parallel to positions and waves: element i of each makes up row i
    // of the file.
    ASSERT_EQ(iWriteAlignParams(path.c_str(), 2, 0, 10612, positions, waves, a, b, c, d), 0);
    std::string text = read_file(path);
    EXPECT_EQ(text.rfind("# Alignment Parameters for drawer ", 0), 0u) << text;
    // Position 1 is written as the word East, followed by the wavelength and the four values with
    // six decimals, separated by tabs.
    EXPECT_NE(text.find("\nEast\t525\t1.500000\t0.250000\t-1.000000\t3.000000\n"),
              std::string::npos)
        << text;

    // Two nanometres either way still match 525 (523 and 527). 530 is 5 away from 525 and finds
    // nothing. 606 takes the row of 605, hence 2.5.
    struct {
        int wavelength;
        int result;
        float first;
    } cases[] = {{525, 0, 1.5f}, {527, 0, 1.5f}, {523, 0, 1.5f}, {530, 1, 0}, {606, 0, 2.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wavelength);
        float values[4] = {0, 0, 0, 0};
        EXPECT_EQ(iReadAlignParamsForWavelength(path.c_str(), c.wavelength, values), c.result);
        // After a failed lookup the values carry no meaning, so they are compared only on success.
        if (c.result == 0) {
            EXPECT_FLOAT_EQ(values[0], c.first);
        }
    }
    int listed[8], count = 0;
    EXPECT_EQ(iListAlignParamWavelengths(path.c_str(), listed, &count, 8), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(listed[1], 605);
    // Capacity counts the terminator: room for one.
    EXPECT_EQ(iListAlignParamWavelengths(path.c_str(), listed, &count, 2), 0);
    EXPECT_EQ(count, 1);
    float unused[4];
    // A null path answers 1, the same as a wavelength that is not found.
    EXPECT_EQ(iReadAlignParamsForWavelength(nullptr, 525, unused), 1);

    // Covers what the reader tolerates: a comment line, leading blanks, blanks around "=", keys in
    // another case and a unit after the number.
    write_file(dir.file("warp.txt"), "# map\n  mapSize = 256\nMAPPIXELSIZE=0.08 um\n");
    int size = 0;
    float pixel = 0;
    EXPECT_EQ(iReadWarpMapInfo(dir.file("warp.txt").c_str(), &size, &pixel), 0);
    EXPECT_EQ(size, 256);
    EXPECT_FLOAT_EQ(pixel, 0.08f);
    write_file(dir.file("half.txt"), "mapSize=128\n");
    // 2 reports an incomplete file: the map size is there, the pixel size is not.
    EXPECT_EQ(iReadWarpMapInfo(dir.file("half.txt").c_str(), &size, &pixel), 2);
}

TEST(VortaFiles, CopyParamFileComparesInProcess) {
    pp_test::FreshState fresh;
    WorkDir dir("vcopy");
    // The blank and the "$(x)" would be changed if the name passed unquoted through a shell. The
    // copy must carry exactly this name.
    std::string source = dir.file("params $(x).ini");
    std::string folder = dir.file("backup");
    write_file(source, "k0 0.1\n");
    // The backup folder does not exist yet; the first copy creates it, and the mode is checked
    // below.
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), folder.c_str()), 0);
    EXPECT_EQ(read_file(folder + "/params $(x).ini"), "k0 0.1\n");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The identical copy is kept.
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), folder.c_str()), 1);
    // A changed source goes under a dated name; the old copy stays.
    write_file(source, "k0 0.2\n");
    // 0 means copied, 1 an identical copy already there, 2 copied under the dated name.
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), folder.c_str()), 2);
    EXPECT_EQ(read_file(folder + "/params $(x).ini"), "k0 0.1\n");
    EXPECT_EQ(read_file(folder + "/params $(x).ini_" + today()), "k0 0.2\n");

    // A target that cannot be read for the comparison.
    std::string other = dir.file("other.ini");
    write_file(other, "x\n");
    // A folder in the place of the target exists but cannot be read as a file, so the comparison
    // itself fails.
    mkdir((folder + "/other.ini").c_str(), 0755);
    testing::internal::CaptureStderr();
    // A failed comparison gives -1 and is not taken for a difference, which would have led to a
    // dated copy.
    EXPECT_EQ(VortaUtilCheckCopyParamFile(other.c_str(), folder.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VortaUtilCheckCopyParamFile: system() command failed\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(VortaUtilCheckCopyParamFile(dir.file("absent.ini").c_str(), folder.c_str()), -1);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "VortaUtilCheckCopyParamFile: can not read input file\n" + dir.file("absent.ini") + "\n");
    testing::internal::CaptureStderr();
    // Only the last folder of the path is created; with its parents missing the call fails.
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), dir.file("no/such/dir").c_str()), -1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("can not create destination folder"),
              std::string::npos);
}

// The group, alignment and copied parameter files are published whole: a
// link planted at their names is refused and its target never written.
TEST(VortaFiles, WritersRefuseALinkAtTheirNames) {
    pp_test::FreshState fresh;
    WorkDir dir("vlink");
    const std::string victim = dir.file("victim.txt");
    write_file(victim, "kept\n");
    // The folder is made by hand, because the link has to be in place before the first group is
    // written.
    ASSERT_EQ(mkdir((dir.path() + "/CelestorConfig").c_str(), 0755), 0);
    const std::string group = dir.path() + "/CelestorConfig/VortaOTFGroup_Linked.txt";
    const std::string align = dir.file("align.ini");
    for (const std::string& link : {group, align})
        ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    char* paths[] = {const_cast<char*>("/otf/a.otf")};
    int waves[] = {525};
    EXPECT_EQ(iWriteOTFGroup("Linked", 1, paths, waves), 1);
    int positions[] = {1};
    float v[] = {1};
    // The two writers report a refusal differently: 1 for a group, 2 for alignment parameters.
    EXPECT_EQ(iWriteAlignParams(align.c_str(), 1, 0, 10612, positions, waves, v, v, v, v), 2);
    // Writing through either link would have changed this file.
    EXPECT_EQ(read_file(victim), "kept\n");

    // A dangling link in the backup folder would have created its target.
    const std::string folder = dir.file("backup");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string source = dir.file("params.ini");
    write_file(source, "k0 0.1\n");
    const std::string planted = dir.file("planted.ini");
    ASSERT_EQ(symlink(planted.c_str(), (folder + "/params.ini").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), folder.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VortaUtilCheckCopyParamFile: cp command failed\n");
    // Asks for the link's target, not the link: it must still not exist.
    EXPECT_NE(access(planted.c_str(), F_OK), 0);

    // Without links the files are written as before, with no temporary left.
    unlink(group.c_str());
    EXPECT_EQ(iWriteOTFGroup("Linked", 1, paths, waves), 0);
    EXPECT_EQ(read_file(group), "1\n525;/otf/a.otf\n");
    unlink((folder + "/params.ini").c_str());
    EXPECT_EQ(VortaUtilCheckCopyParamFile(source.c_str(), folder.c_str()), 0);
    EXPECT_EQ(read_file(folder + "/params.ini"), "k0 0.1\n");
    int entries = 0;
    // Temporary files are looked for as names that begin with a dot, in both folders written to.
    // "." and ".." are left out, so any other such entry raises the count.
    for (const std::string& d : {folder, dir.path() + "/CelestorConfig"}) {
        DIR* opened = opendir(d.c_str());
        ASSERT_NE(opened, nullptr);
        while (dirent* e = readdir(opened))
            if (e->d_name[0] == '.' && std::string(e->d_name) != "." &&
                std::string(e->d_name) != "..")
                ++entries;
        closedir(opened);
    }
    EXPECT_EQ(entries, 0);
}

}  // namespace
