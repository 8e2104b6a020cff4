// The framework's calls without a dialog: the standard options, the pixel
// mode check, the progress denominator, the configuration calls, and the
// shared library's own dependencies.

#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "ct_test/work_dir.hpp"
#include "formkit/dialog_hook.h"
#include "imwin/imwin.h"
#include "procdlg/procdlg.h"
#include "toolutils/talvanutils.h"

namespace procdlg {
// Declared by hand, so the parameter types must match the definition or the link fails. The tests
// call it to get a fresh region before each use.
void init_record(int argc, char** argv);
}

// A program registers its title, slots and routines here; the empty body registers none, so the
// tests see the values init_record leaves.
extern "C" void IPAppSpecifics(void) {}

namespace {

// Gives each test its own region and a small input file holding wavelengths 528, 617 and 685,
// which the -W words are matched against.
class ProcdlgOptions : public testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/x/prog";
        char* argv[] = {name, nullptr};
        procdlg::init_record(1, argv);
        // Dialogs are recorded in this file, where a test can read them back with
        // read_dialog_texts.
        WMSetDialogHook(dir_.file("dialogs.txt").c_str());
        input_ = dir_.file("in.lv");
        ASSERT_EQ(IMOpen(40, input_.c_str(), "new"), 0);
        ASSERT_EQ(IMCrHdr3(40, 4, 4, 1, 3, 1, 1, 0, 6), 0);
        const float waves[3] = {528, 617, 685};
        ASSERT_EQ(IMAlWav(40, 3, waves), 0);
        // Only the header is written, no sections: these tests never read pixels.
        ASSERT_EQ(IMWrHdr2(40, 1), 0);
        IMClose(40);
    }
    void TearDown() override {
        WMSetDialogHook(nullptr);
        // Clearing the pointer after the free lets SetUp and TearDown also be called in pairs
        // inside a test, as the wavelength test does.
        std::free(region);
        region = nullptr;
    }
    void parse(std::vector<std::string> words) {
        std::vector<std::string> all{"prog", input_};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char*> argv;
        // The pointers refer into the strings of `all`, so they are taken only once it is
        // complete; a later insertion could move the strings.
        for (auto& w : all) argv.push_back(w.data());
        argv.push_back(nullptr);
        // The closing null pointer is not counted, as in a real argv.
        int argc = int(all.size());
        IPGetCMD(&argc, argv.data());
    }
    std::vector<int> selected() const {
        return {region->waveSelected[0], region->waveSelected[1], region->waveSelected[2]};
    }
    ct_test::WorkDir dir_{"pdo"};
    std::string input_;
};

// Unknown words and their values are passed over. The numbers are stored as typed, not cut to the
// file: z1 becomes 10 although the input has a single plane.
TEST_F(ProcdlgOptions, StandardOptionsSetTheRegion) {
    parse({"-Z (Start/End/Inc)", "2", "10", "2", "skipped", "-other", "7", "-X/Y/Width/Height", "1",
           "2", "3", "4", "-Time (Start/End/Inc)", "0", "4", "2"});
    EXPECT_EQ(region->z0, 2);
    EXPECT_EQ(region->z1, 10);
    EXPECT_EQ(region->dz, 2);
    EXPECT_EQ(region->x0, 1);
    EXPECT_EQ(region->y0, 2);
    EXPECT_EQ(region->nx, 3);
    EXPECT_EQ(region->ny, 4);
    EXPECT_EQ(region->t0, 0);
    EXPECT_EQ(region->t1, 4);
    EXPECT_EQ(region->dt, 2);
}

// A value that matches no wavelength selects nothing, and repeated -W words add to the selection:
// 528 and then 685 give {1, 0, 1}.
TEST_F(ProcdlgOptions, WavelengthWordsSelectExactMatches) {
    struct Case {
        std::vector<std::string> words;
        std::vector<int> want;
    };
    const std::vector<Case> cases = {
        {{"-W=528,617"}, {1, 1, 0}},
        {{"-W=999"}, {0, 0, 0}},
        {{"-W=528", "-W=685"}, {1, 0, 1}},
    };
    for (const Case& c : cases) {
        // The framework has already run SetUp for the first case. Later ones need a new region, or
        // the selection of the case before would still be there.
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        parse(c.words);
        EXPECT_EQ(selected(), c.want) << c.words[0];
        // A wavelength's value is filled in only when it is selected; otherwise it stays 0.
        EXPECT_EQ(region->waveValues[0], c.want[0] ? 528 : 0);
    }
}

TEST_F(ProcdlgOptions, OptionsWithMissingValuesAreIgnored) {
    testing::internal::CaptureStderr();
    // -Z fails on a word that is no integer, -X/Y/Width/Height on the end of the list after two
    // values.
    parse({"-Z (Start/End/Inc)", "3", "x", "-X/Y/Width/Height", "1", "2"});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("prog: option -Z (Start/End/Inc) needs 3 integer values\n"),
              std::string::npos);
    EXPECT_NE(err.find("prog: option -X/Y/Width/Height needs 4 integer values\n"),
              std::string::npos);
    // The leading 3 was a valid integer, so a 0 here shows that an incomplete option stores none
    // of its values.
    EXPECT_EQ(region->z0, 0);
    EXPECT_EQ(region->x0, 0);
}

TEST_F(ProcdlgOptions, AnUnreadableInputStopsTheWavelengthWord) {
    input_ = dir_.file("none.lv");
    parse({"-W=528", "-Z (Start/End/Inc)", "1", "1", "1"});
    EXPECT_EQ(formkit::read_dialog_texts(dir_.file("dialogs.txt"), "ERROR"),
              std::vector<std::string>{"Unable to open input file."});
    // The -Z option is complete, yet z0 stays 0: words after the failed -W are not applied.
    EXPECT_EQ(region->z0, 0);
}

TEST(ProcdlgModeCheck, ValuesAreClampedToThePixelMode) {
    struct Case {
        int mode;
        float min, max, mean;
        bool with_mean;
        int result;
        float want_min, want_max, want_mean;
    };
    // The result is 1 when all values fit the mode and 0 when one was changed. Mode 0 holds 0 to
    // 255, so a maximum of 1000 and a mean of 400 both become 255.
    const std::vector<Case> cases = {
        {2, -1e9f, 1e9f, 0, true, 1, -1e9f, 1e9f, 0},
        {4, -5, 5, 0, true, 1, -5, 5, 0},
        {0, 3, 1000, 400, true, 0, 3, 255, 255},
        {0, -2, 100, 50, true, 0, 0, 100, 50},
        {6, -5, 70000, 10, false, 0, 0, 65535, 10},
        {1, -40000, 40000, 0, true, 0, -32768, 32767, 0},
        {1, 0, 10, 40000, true, 0, 0, 10, 32767},
        {6, 0, 65535, 100, true, 1, 0, 65535, 100},
    };
    for (const Case& c : cases) {
        float min = c.min, max = c.max, mean = c.mean;
        // The call writes through its pointers, hence the local copies. A null mean is allowed,
        // and the copy then keeps its value.
        EXPECT_EQ(IPCheckModeMMM(c.mode, &min, &max, c.with_mean ? &mean : nullptr), c.result)
            << c.mode << " " << c.max;
        EXPECT_EQ(min, c.want_min);
        EXPECT_EQ(max, c.want_max);
        EXPECT_EQ(mean, c.want_mean);
    }
}

TEST_F(ProcdlgOptions, ConfigurationCallsKeepTheirBounds) {
    EXPECT_EQ(region->procType, 0);
    IPSetProcType(2);
    // An out-of-range type is ignored, not clamped: the 2 set before remains.
    IPSetProcType(5);
    EXPECT_EQ(region->procType, 2);
    IPSetMenuTitle(std::string(100, 't').c_str());
    EXPECT_EQ(std::string(region->title), std::string(63, 't'));
    IPSetFilenameModifier(std::string(64, 'm').c_str());
    EXPECT_EQ(std::string(region->filenameModifier).size(), 63u);
    IPAddInput(1, "A label longer than nineteen", 0, 1, nullptr, 0);
    EXPECT_STREQ(region->slotLabels[1], "A label longer than");
    EXPECT_EQ(region->slotKinds[1], IP_SLOT_INPUT_DECLARED);
    // Planes 0, 4 and 8 are visited, but the progress counts 2 per time point.
    region->z0 = 0;
    region->z1 = 9;
    region->dz = 4;
    region->t0 = region->t1 = 0;
    region->dt = 1;
    region->panelCount = 1;
    region->waveSelected[0] = region->waveSelected[2] = 1;
    // 2 planes times 2 selected wavelengths, with one time point and one panel, make 4.
    EXPECT_EQ(IPCalcTotalNoSecs(), 4);
    int info[15], waves[5];
    region->x0 = 2;
    region->nx = 5;
    IPGetRegionInfo2(info, waves);
    EXPECT_EQ(info[0], 2);
    // The last column is inclusive: 2 + 5 - 1 = 6.
    EXPECT_EQ(info[1], 6);
    EXPECT_EQ(info[13], 0);
    EXPECT_EQ(waves[2], 1);
}

// Title, help tag and modifier keep 63 characters and the terminator, the
// data folder 255; the by-reference twins cut the same.
TEST_F(ProcdlgOptions, TextsKeepTheirBounds) {
    struct Case {
        const char* what;
        void (*set)(const char*);
        char* field;
    };
    // The field pointers lead into the current region, so this table must not be used once the
    // loop below has freed it.
    const std::vector<Case> cases = {
        {"title", IPSetMenuTitle, region->title},
        {"help tag", IPSetHelpTag, region->helpTag},
        {"modifier", IPSetFilenameModifier, region->filenameModifier},
        {"title twin", ipsetmenutitle_, region->title},
        {"help tag twin", ipsethelptag_, region->helpTag},
        {"modifier twin", ipsetfilenamemodifier_, region->filenameModifier},
    };
    for (const Case& c : cases)
        for (size_t length : {62u, 63u, 64u, 200u}) {
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(length));
            c.set(std::string(length, 'q').c_str());
            EXPECT_EQ(std::string(c.field), std::string(std::min<size_t>(length, 63), 'q'));
        }
    // The data folder setting is taken at start-up, cut to 255.
    for (size_t length : {255u, 256u, 300u}) {
        const std::string folder = "/" + std::string(length - 1, 'd');
        // The setting must be in place before init_record runs, since later changes would not
        // reach the region.
        IWSetConfig(TalvanDataFolderKey(), folder.c_str());
        std::free(region);
        char name[] = "/x/prog";
        char* argv[] = {name, nullptr};
        procdlg::init_record(1, argv);
        EXPECT_EQ(std::string(region->dataFolder), folder.substr(0, 255)) << length;
    }
}

// An output name is completed with folder, modifier and extension unless it
// is a window number, blank, or would not fit.
TEST_F(ProcdlgOptions, OutputNamesAreCompletedWhenTheyFit) {
    const std::string d = dir_.path();
    const std::string modifier(63, 'm');
    IPSetFilenameModifier(modifier.c_str());
    struct Case {
        std::string typed, want;
    };
    // Leaves room for the slash, the underscore, 63 modifier characters and ".lv", so the
    // completed name has exactly 255 characters plus the terminator. The folder path may be at
    // most 187 characters, or the unsigned length wraps.
    const std::string fill(255 - d.size() - 1 - 1 - 63 - 3, 'f');
    const std::vector<Case> cases = {
        {"17", "17"},
        {"   ", "   "},
        {d + "/result", d + "/result_" + modifier + ".lv"},
        {d + "/" + fill, d + "/" + fill + "_" + modifier + ".lv"},
        // One character more than fits: the name stays as typed.
        {d + "/" + fill + "g", d + "/" + fill + "g"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        std::snprintf(region->slotNames[2], 256, "%s", c.typed.c_str());
        // Reset for each case, so that the kind checked below comes from this call. Names left as
        // typed count as named too.
        region->slotKinds[2] = IP_SLOT_OUTPUT_DECLARED;
        IPGetOFile(2);
        EXPECT_EQ(std::string(region->slotNames[2]), c.want);
        EXPECT_EQ(region->slotKinds[2], IP_SLOT_OUTPUT_NAMED);
    }
}

// The library's own dependencies: the C library only (and the sanitizers'
// runtimes in a sanitized build). It stays loaded: its private C++ runtime
// keeps allocations that a dlclose would turn into leaks.
TEST(ProcdlgLibrary, NamesNoSuiteLibraryAsADependency) {
    void* handle = dlopen(PROCDLG_SO, RTLD_LAZY | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    link_map* map = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
    const char* strings = nullptr;
    std::vector<ElfW(Xword)> needed;
    for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
        // Used directly as an address, which relies on the loader having relocated this entry in
        // place, as glibc does on x86-64.
        if (d->d_tag == DT_STRTAB) strings = reinterpret_cast<const char*>(d->d_un.d_ptr);
        // Only offsets are kept here, because the string table entry may come after the names that
        // need it.
        if (d->d_tag == DT_NEEDED) needed.push_back(d->d_un.d_val);
    }
    ASSERT_NE(strings, nullptr);
    for (auto offset : needed) {
        std::string name = strings + offset;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: "libc.so.6" passes, "libstdc++.so.6" does not.
        EXPECT_TRUE(name.rfind("libc.so", 0) == 0 || name.rfind("ld-linux", 0) == 0 ||
                    name.rfind("libasan.", 0) == 0 || name.rfind("libubsan.", 0) == 0 ||
                    name == "libm.so.6")
            << name;
    }
    EXPECT_NE(dlsym(handle, "region"), nullptr);
    EXPECT_NE(dlsym(handle, "ipsetmenutitle_"), nullptr);
    // A lookup through the handle covers the library and its dependencies, so the test program's
    // own main cannot satisfy it.
    EXPECT_NE(dlsym(handle, "main"), nullptr);
}

}  // namespace
