// The command line of Moirex3D through the staged program: option values,
// positional words, refusals and their messages, the usage text, the thread
// rule and the status file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "frame/status_file.hpp"
#include "si_fixture.hpp"

namespace {

using namespace si_test;

// Runs the engine with chosen command lines and checks its exit status and printed text. The
// fixture's run keeps the output that has then searches, so each check belongs directly after its
// run. One test compares the usage text, one walks a table of option cases, one feeds the file
// names as answers, and one varies the thread settings. This text is matched whole, so a change of
// even one character in the program's usage must be repeated here.
const char* const kUsage =
    "Usage:\nMoirex3D [[input file] [output file] [OTF file]] [Options]\n"
    "\nOptions:\n\t-ndirs N -- number of directions in data (default is 3)\n"
    "\t-nphases N -- number of phases in data (default is 5)\n"
    "\t-skipchannel x -- x is a zero-based channel number to skip\n"
    "\t-recalcarray -- how many times do you want to re-calculuate overlapping arrays (default "
    "is 1)\n"
    "\t-inputapo N -- number of pixels to apodize the input data (-1 to cosine apodize)\n"
    "\t-forcemodamp f1 f2 -- force the modulation amplitude to be f1 and f2\n"
    "\t-nok0search -- do not want to search for the best k0\n"
    "\t-refinek0alltimepoints -- refine k0 for all time points (default is use 1st time point "
    "only)\n"
    "\t-noapodizeout -- do not want to apodize the output data\n"
    "\t-triangleapo -- triangle apodize the output data\n"
    "\t-nosuppress -- do not want to suppress singularity at OTF origins\n"
    "\t-scratch -- to use scratch files as temporary storage\n"
    "\t-noequalize -- no equalization of input data\n"
    "\t-equalizeall -- to equalize images of all sections and directions\n"
    "\t-wiener f -- set wiener constant to be f (default is 0.001)\n"
    "\t-background f -- set the constant background intensity (default is 65)\n"
    "\t-driftfix -- to estimate and then fix drift in 3D\n"
    "\t-driftchannel -- specify which channel to use (default is first channel)\n"
    "\t-2lenses -- to use double-lens algorithm\n"
    "\t-usecorr -- to correct artifacts caused by CCD\n"
    "\t-maxiter x -- the number of iterations in deconvolution\n"
    "\t-numthreads x -- the maximum number of process threads to use\n"
    "\t-linespacing f -- override default line spacing with this value\n"
    "\t-correctNegativeIntensities -- shift all image intensities up so there are no negative "
    "intensities\n"
    "\t-discardNegativeIntensities -- set all negative intensities to zero\n"
    "\t-basek0guesses ang1 ang2 ang3 -- k0 guess angles for first or all channels (if none "
    "other are specified)\n"
    "\t-channel_otf wavelength otf_file -- optional channel-specific OTF file\n"
    "\t-channel_k0 wavelength k0_1 k0_2 k0_3 -- optional channel-specific k0 angles\n"
    "\t-channel_bkg wavelength bkg_val -- optional channel-specific background values to "
    "subtract\n"
    "\t-channel_wfilter wavelength wfilter_val -- optional channel-specific wiener filter "
    "constants\n"
    "\t-channel_ex_linespacing wavelength f -- optional EX-channel-specific linespacing value\n"
    "\t-status_file file -- status file for controlling program to watch\n"
    "\t-help or -h -- print this message\n";

// Gives each test its own work directory, where the engine's log goes, and holds the text of the
// run under test.
class CommandLine : public testing::Test {
  protected:
    // Returns the exit status and leaves the printed text in out_ for has.
    int run(const std::vector<std::string>& args) {
        return run_engine(args, dir_.file("log"), &out_);
    }
    bool has(const std::string& text) const { return out_.find(text) != std::string::npos; }
    ct_test::WorkDir dir_{"sicl", false, false};
    std::string out_;
};

TEST_F(CommandLine, HelpPrintsTheUsageWordForWordAndEndsWith255) {
    for (const char* word : {"-help", "-h"}) {
        EXPECT_EQ(run({word}), 255) << word;
        // The usage must follow directly on the "Options:" heading, which other command lines use
        // to list the options they were given. The search therefore also fails if anything is
        // printed between the two.
        EXPECT_TRUE(has(std::string("Options:\n") + kUsage)) << out_;
    }
}

// One command line and what it must print; every case ends before a run
// (255), because no input is named or a value is refused.
struct Case {
    std::vector<std::string> args;
    std::vector<std::string> printed;      // texts that must appear
    // An empty list here or above asserts nothing, and the case then rests on the exit status and
    // the other list.
    std::vector<std::string> not_printed;  // texts that must not
};

// A bare word gets its role from its place among all words, options included. In "-nok0search a b
// c" the word a stands second and is the output file, b stands third and is the OTF file, and c in
// fourth place is refused. In "-ndirs 3 x" the x is third, hence the OTF file. Unknown options
// follow the same places: "-bogus" is refused in fourth place but not reported in first.
TEST_F(CommandLine, ValuesPlacesAndRefusals) {
    // One character more than the 255 the message allows.
    const std::string long_name(256, 'n');
    std::vector<std::string> thirteen;
    // Builds 39 words, the same three-word group thirteen times over; the table expects this many
    // to be refused.
    for (int i = 0; i < 13; ++i) thirteen.insert(thirteen.end(), {"-channel_bkg", "500", "1"});
    // Decimals may start with a point, as .002 does, but exponents and a second point are refused.
    // 4294967298 is 2^32 + 2, which would wrap to a plausible 2 in a 32-bit int, and a 1 with 40
    // zeros lies above the largest float, about 3.4e38. A refused case names the switch in its
    // error, whereas an accepted one is recognised by the echoed option or by the later failure to
    // open the input.
    const Case cases[] = {
        {{"-ndirs", "3.0"}, {"Error: Invalid input for switch -ndirs\n"}, {}},
        {{"-ndirs", "0"}, {"Error: Invalid input for switch -ndirs\n"}, {}},
        {{"-ndirs", "4"}, {"Error: Invalid input for switch -ndirs\n"}, {}},
        {{"-nphases", "6"}, {"Error: Invalid input for switch -phases\n"}, {}},
        {{"-nphases", "2"}, {"Error: Invalid input for switch -phases\n"}, {}},
        {{"-rzoom", "0"}, {"Error: Invalid input for switch -rzoom\n"}, {}},
        {{"-zzoom", "0"}, {"Error: Invalid input for switch -zzoom\n"}, {}},
        {{"-recalcarray", "x"}, {"Error: Invalid input for switch -recalarray\n"}, {}},
        {{"-wiener", "1e-3"}, {"Error: Invalid input for switch -wiener\n"}, {}},
        // Numbers the int or float range does not hold are refused, not wrapped.
        {{"-rzoom", "4294967298"}, {"Error: Invalid input for switch -rzoom\n"}, {}},
        {{"-inputapo", "-99999999999999999999"},
         {"Error: Invalid input for switch -inputapo\n"},
         {}},
        {{"-background", "1" + std::string(40, '0')},
         {"Error: Invalid input for switch -background\n"},
         {}},
        {{"-wiener", ".002"}, {"  -wiener .002\n", "Error opening input file"}, {"Invalid input"}},
        {{"-background"}, {"Error: Invalid input for switch -background\n"}, {}},
        {{"-linespacing", "0.2.1"}, {"Error: Invalid input for switch -linespacing\n"}, {}},
        {{"-basek0guesses", "1", "2"}, {"Error: Invalid input for switch -basek0guesses\n"}, {}},
        {{"-forcemodamp", "0", "1"},
         {"Error: No zero or negative value allowed for forceamp\n"},
         {}},
        // With three phases one value is read, so "-ndirs" follows as an option.
        {{"-nphases", "3", "-forcemodamp", "0.5", "-ndirs", "2"},
         {"  -ndirs 2\n"},
         {"Invalid input"}},
        // Before "-nphases" two values are read.
        {{"-forcemodamp", "0.5", "-nphases", "3"},
         {"Error: Invalid input for switch -forcemodamp\n"},
         {}},
        {{"-forcemodamp", "0.5", "0.7", "-nphases", "3"}, {"  -nphases 3\n"}, {"Invalid input"}},
        {{"-skipchannel", "15"}, {"  -skipchannel 15\n", "Error opening input file"}, {}},
        {{"-nok0search", "a", "b", "c"},
         {"  -nok0search\n", "  Output File: a\n", "  Base OTF File: b\n\n",
          "Error: Invalid command line option c\n", "\t-help or -h -- print this message\n"},
         {"Input File:"}},
        {{"-ndirs", "3", "x"}, {"  -ndirs 3\n", "  Base OTF File: x\n\n"}, {}},
        {{long_name}, {"Error: file name longer than 255 characters: " + long_name + "\n"}, {}},
        {{"a", "b", "c", "-status_file", long_name},
         {"Error: file name longer than 255 characters: "},
         {}},
        {thirteen, {"Error: Invalid input for switch -channel_bkg\n"}, {}},
        {{"-channel_k0", "525", "1", "2", "3", "-channel_otf", "600", "x.otf"},
         {"  -channel_k0 525 1 2 3\n", "  -channel_otf 600 x.otf\n"},
         {"Invalid input"}},
        {{"-bogus", "-verbose"}, {}, {"Error: Invalid command line option"}},
        {{"a", "b", "c", "-bogus"}, {"Error: Invalid command line option -bogus\n"}, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        // The label identifies the failing case; words above 40 characters are shortened to keep
        // it readable.
        for (const std::string& w : c.args) line += (w.size() > 40 ? "<long>" : w) + " ";
        // Accepted and refused values both end with 255, so only the text checks below tell them
        // apart.
        EXPECT_EQ(run(c.args), 255) << line << "\n" << out_;
        for (const std::string& text : c.printed) EXPECT_TRUE(has(text)) << line << "\n" << out_;
        for (const std::string& text : c.not_printed)
            EXPECT_FALSE(has(text)) << line << "\n" << out_;
    }
}

// The answers are read in the order input, output, OTF, one per line. The first run must succeed;
// the other two leave answers blank to show which open fails first.
TEST_F(CommandLine, NamesNotGivenAreAskedFor) {
    const SmallData d = small_data(dir_);
    // The last answer has no newline: it is taken whole.
    const std::string answers = dir_.file("answers");
    ct_test::write_file(answers, d.raw + "\n" + dir_.file("out.lv") + "\n" + d.otf);
    // Options alone name no file, so all three names are still asked for.
    EXPECT_EQ(run_engine({"-linespacing", "0.2205", "-background", "100"}, dir_.file("log"), &out_,
                         answers),
              0)
        << out_;
    // The prompts stand on one line because the answers come from a file, and no terminal echoes
    // their newlines.
    EXPECT_TRUE(has(" Data filename= Output filename= OTF filename="));
    // Reading the image back proves that the output was written under the answered name.
    EXPECT_EQ(read_image(dir_.file("out.lv")).nx, 128);

    // An empty answer fails that file's open.
    ct_test::write_file(answers, d.raw + "\n\n");
    // The raw file is valid and the output name blank, so the failure moves on to creating the
    // output. The blank shows in the message as nothing before the full stop.
    EXPECT_EQ(run_engine({}, dir_.file("log"), &out_, answers), 255);
    EXPECT_TRUE(has("Error creating output file .\n")) << out_;
    ct_test::write_file(answers, "");
    // With no answers at all, the input file is the first to fail.
    EXPECT_EQ(run_engine({}, dir_.file("log"), &out_, answers), 255);
    EXPECT_TRUE(has("Error opening input file .\n")) << out_;
}

// A positive -numthreads wins; with 0 or no switch OMP_NUM_THREADS decides, and without that the
// processor count does. The result never exceeds the processor count and is then limited to 8,
// which is visible only through the printed message.
TEST_F(CommandLine, ThreadCountFollowsTheProcessorCount) {
    // Counts configured processors, including any that are offline, so it can exceed the number
    // online.
    const long processors = ::sysconf(_SC_NPROCESSORS_CONF);
    // A missing input ends each run early, after the thread message but before any real work.
    const std::string missing = dir_.file("missing.lv");
    struct ThreadCase {
        std::string requested;  // "-numthreads" value, "" for none
        std::string omp;        // OMP_NUM_THREADS, "" for unset
        long expected_before_cap;
    };
    // On 16 processors the expected counts are 16, 4, 12, 2 and 16, so the first, third and last
    // cases print the limit message. On 8 or fewer none does, and the test then checks only that
    // it stays absent.
    const ThreadCase cases[] = {
        {"16", "", std::min(16L, processors)},
        {"4", "", std::min(4L, processors)},
        {"0", "12", std::min(12L, processors)},
        {"", "2", std::min(2L, processors)},
        {"", "", processors},
    };
    for (const ThreadCase& c : cases) {
        ct_test::WorkDir env("sienv", false, false);
        // An unset variable must be removed explicitly, or a value inherited from the shell
        // running the tests would decide the count.
        if (c.omp.empty())
            env.unsetenv("OMP_NUM_THREADS");
        else
            env.setenv("OMP_NUM_THREADS", c.omp);
        // All three names are given, so nothing is asked for, and -numthreads comes after the
        // places reserved for file names.
        std::vector<std::string> args{missing, dir_.file("o.lv"), dir_.file("o.otf")};
        if (!c.requested.empty()) args.insert(args.end(), {"-numthreads", c.requested});
        EXPECT_EQ(run(args), 255);
        // Checks both directions: the message must appear above 8 and must be absent at 8 or
        // below.
        EXPECT_EQ(has("Limiting number of threads to 8\n"), c.expected_before_cap > 8)
            << "-numthreads " << c.requested << " OMP_NUM_THREADS=" << c.omp << "\n"
            << out_;
        // Ties the 255 to the missing input rather than to a refused thread count.
        EXPECT_TRUE(has("Error opening input file " + missing + ".\n")) << out_;
    }
}

}  // namespace
