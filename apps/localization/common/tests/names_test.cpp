// Versioned names, propagation along the chain and queue job scripts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "loccommon/loc_names.hpp"
#include "loccommon/queue_script.hpp"
#include "ct_test/work_dir.hpp"

using namespace loccommon;

TEST(LocalizationNames, NextVersionCases) {
    ct_test::WorkDir dir("lnv");
    const std::string d = dir.path() + "/";
    // Empty files are enough, as only the existence of the names matters. They make version 01 of
    // `taken` and version 99 of `full` occupied.
    ct_test::write_file(d + "taken_01_LOC.txt", "");
    ct_test::write_file(d + "full_99_LOC.txt", "");
    struct Case {
        std::string name;
        // Added when the name has none; a null pointer stands for .lv. A dot in a folder name, as
        // in v1.2_x, does not count as an extension.
        const char* extension;
        std::string expected;
    } cases[] = {
        {d + "cells_LOC.txt", ".txt", d + "cells_01_LOC.txt"},
        {d + "taken_LOC.txt", ".txt", d + "taken_02_LOC.txt"},
        {d + "taken_01_LOC.txt", ".txt", d + "taken_02_LOC.txt"},
        {d + "cells_07.txt", ".txt", d + "cells_07.txt"},
        {d + "sample", ".txt", d + "sample.txt"},
        {d + "sample", nullptr, d + "sample.lv"},
        {d + "full_99_LOC.txt", ".txt", d + "full_99_LOC.txt"},
        {d + "plain.txt", ".txt", d + "plain_01.txt"},
        {d + "v1.2_x/sample", ".txt", d + "v1.2_x/sample.txt"},
    };
    // The number goes before the last suffix, as in cells_01_LOC. A name that already has a number
    // is kept while it is free, as cells_07 is, and otherwise counted up. After 99 there is no
    // next number, so the full name comes back unchanged even though it exists.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextVersion(c.name, c.extension), c.expected);
    }
    char dest[256] = "kept";
    // The buffer is filled only when it holds an empty string, so a name that is already there is
    // kept. The second call succeeds because the first character has been cleared.
    nextVersionInto((d + "cells_LOC.txt").c_str(), dest, ".txt");
    EXPECT_STREQ(dest, "kept");
    dest[0] = '\0';
    nextVersionInto((d + "cells_LOC.txt").c_str(), dest, ".txt");
    EXPECT_EQ(std::string(dest), d + "cells_01_LOC.txt");
}

TEST(LocalizationNames, PropagationFollowsTheSwitches) {
    ct_test::WorkDir dir("lnp");
    const std::string d = dir.path() + "/";
    struct Case {
        const char* name;
        bool drift, tracking, fiducials;
        // Tells where in the chain the name was changed; the names after that point are worked out
        // from it.
        ChangedName changed;
        std::string from;
        // The names expected after the call. An empty tracking_input means that the field is not
        // checked, as in the cases where it is itself the changed name.
        std::string tracking_input, tracked, recon_input, recon;
    } cases[] = {
        {"whole chain", true, true, false, ChangedName::LocalizationOutput, d + "cells_LOC.txt",
         d + "cells_LDC.txt", d + "cells_LDCTracked.txt", d + "cells_LDCTracked.txt",
         d + "cells_SRR.lv"},
        {"no drift", false, true, false, ChangedName::LocalizationOutput, d + "cells_LOC.txt",
         d + "cells_LOC.txt", d + "cells_LOCTracked.txt", d + "cells_LOCTracked.txt",
         d + "cells_SRR.lv"},
        {"fiducials", true, true, true, ChangedName::LocalizationOutput, d + "cells_LOC.txt",
         d + "cells_LDC.txt", d + "cells_LDCTracked.txt", d + "cells_LDF.txt", d + "cells_SRR.lv"},
        {"no tracking", true, false, false, ChangedName::LocalizationOutput, d + "cells_LOC.txt",
         d + "cells_LDC.txt", d + "cells_LDCTracked.txt", d + "cells_LDC.txt", d + "cells_SRR.lv"},
        {"nothing after", false, false, false, ChangedName::LocalizationOutput, d + "cells_LOC.txt",
         d + "cells_LOC.txt", d + "cells_LOCTracked.txt", d + "cells_LOC.txt", d + "cells_SRR.lv"},
        {"tracking input", true, true, false, ChangedName::TrackingInput, d + "run_LDC.txt", "",
         d + "run_LDCTracked.txt", d + "run_LDCTracked.txt", d + "run_SRR.lv"},
        {"tracking input no drift", true, true, false, ChangedName::TrackingInput,
         d + "run_LOC.txt", "", d + "run_LOCTracked.txt", d + "run_LOCTracked.txt",
         d + "run_SRR.lv"},
    };
    // The tracked output is named even when tracking is off, but the reconstruction then reads the
    // untracked file. With fiducials it reads the LDF file instead of the tracked one. A changed
    // tracking input ending in LOC keeps that ending although drift is on, since the drift step
    // comes before it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainNames n;
        n.drift = c.drift;
        n.tracking = c.tracking;
        n.fiducials = c.fiducials;
        n.correctionInput = c.from;
        propagateNames(n, c.changed, c.from, false);
        if (!c.tracking_input.empty()) {
            EXPECT_EQ(n.trackingInput, c.tracking_input);
        }
        EXPECT_EQ(n.trackedOutput, c.tracked);
        EXPECT_EQ(n.reconstructionInput, c.recon_input);
        EXPECT_EQ(n.reconstructedImage, c.recon);
        // The log and the command script take their stem from the reconstructed image, so all
        // three files of a run share one name.
        EXPECT_EQ(n.logFile, buildName(nameStem(c.recon), "SRR_log", "txt"));
        EXPECT_EQ(n.commandScript, buildName(nameStem(c.recon), "SRR_cmd", "sh"));
    }
    ChainNames n;
    n.reconstructionInput = "unchanged";
    // The changed field itself is left to the caller: reconstructionInput keeps its old text,
    // while the image name is built from the name passed in.
    propagateNames(n, ChangedName::ReconstructionInput, d + "x_LDF.txt", false);
    EXPECT_EQ(n.reconstructionInput, "unchanged");
    EXPECT_EQ(n.reconstructedImage, d + "x_SRR.lv");
}

TEST(LocalizationQueue, ScriptIsWrittenByteForByte) {
    ct_test::WorkDir dir("lnq");
    QueueJob job;
    job.base = "/opt/ct";
    job.log = "/data/cells_SRR_log.txt";
    LocalizationArguments& a = job.arguments;
    a.input = "/data/cells.lv";
    a.output = "/data/cells_01_LOC.txt";
    a.statusFile = "/home/u/.private/LocalizationAnalysis_stat_12_34.txt";
    a.alphaLocalMax = 0.05;
    a.psfSigma = 1.3;
    a.numericalAperture = 1.4;
    a.photonFactor = 0.5;
    // The script writes inclusive ends: 2 + 60 - 1 = 61 for X, and for 17 frames from 3, 3 + 17 -
    // 1 = 19.
    a.x0 = 2;
    a.width = 60;
    a.y0 = 0;
    a.height = 64;
    a.frames = {3, 17, 1};
    a.threads = 7;
    // The option order differs from that of buildLocalizationVector, so the two lists must be kept
    // up separately. Each backslash has to be the last character of its line for the command to
    // continue. `&>` is bash syntax, which the first line provides for, and `$?` must be read
    // right after the engine, before another command replaces it.
    const std::string expected =
        "#!/bin/bash \n"
        "# Celestor Localization Processing Command File\n\n"
        "export STATUS_FILE=/home/u/.private/LocalizationAnalysis_stat_12_34.txt\n"
        "# Localization Step\n"
        "/opt/ct/bin/x86_64/DorvinLocalization \\\n"
        "   \"/data/cells.lv\" \\\n"
        "   \"/data/cells_01_LOC.txt\" \\\n"
        "   -statusFile $STATUS_FILE \\\n"
        "   -X 2:61 \\\n"
        "   -Y 0:63 \\\n"
        "   -T 3:19:1 \\\n"
        "   -doGaussianMultiKernelModelFitting \\\n"
        "   -alphaAmplitude 0.0500 \\\n"
        "   -alphaDistance 0.0500 \\\n"
        "   -alphaResidual 0.0500 \\\n"
        "   -psfSigma 1.3000 \\\n"
        "   -overlapThreshold 0.1500 \\\n"
        "   -alphaLocalMax 0.0500 \\\n"
        "   -numericalAperture 1.40000 \\\n"
        "   -photonConversionFactor 0.50000 \\\n"
        "   -numThreads 7 \\\n"
        "&>\"/data/cells_SRR_log.txt\"\n"
        "\n# Check exit status\n"
        "if [ \"$?\" != \"0\" ]; then\n    exit 1\nfi\n\n"
        "exit 0\n";
    EXPECT_EQ(queueScriptText(job), expected);

    const std::string script = dir.file("job.sh");
    // The file exists beforehand with mode 0644. A mode given to open applies only to a file it
    // creates, so reaching 0700 here takes more than that. The old text must be gone as well.
    ct_test::write_file(script, "old");
    ::chmod(script.c_str(), 0644);
    ASSERT_TRUE(writeQueueScript(script, expected));
    struct stat st;
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so none of them may be set
    // either.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(ct_test::read_file(script), expected);
    // `bash -n` parses the script without running its commands, so the engine need not exist.
    EXPECT_EQ(std::system(("bash -n " + script).c_str()), 0);

    // A link planted at the script's name is not followed.
    const std::string target = dir.file("target"), link = dir.file("link.sh");
    ct_test::write_file(target, "keep");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The write is refused instead of replacing the link, and the file behind the link keeps its
    // text.
    EXPECT_FALSE(writeQueueScript(link, expected));
    EXPECT_EQ(ct_test::read_file(target), "keep");
}

TEST(LocalizationQueue, NameCheckNamesTheFirstBadName) {
    std::string bad;
    // The arguments are the input, output, command and log names in that order. The result is the
    // label of the refused one, and bad receives the name itself.
    EXPECT_EQ(firstBadQueueName("/data/my cells.lv", "/o.txt", "/c.sh", "/l.txt", &bad),
              "input file name");
    EXPECT_EQ(bad, "/data/my cells.lv");
    // A space, a semicolon, a dollar sign and a double quote are each refused, one per argument,
    // because they have a meaning to the shell.
    EXPECT_EQ(firstBadQueueName("/a.lv", "/o;x.txt", "/c.sh", "/l.txt", &bad), "output file name");
    EXPECT_EQ(firstBadQueueName("/a.lv", "/o.txt", "/c$.sh", "/l.txt", &bad), "command file name");
    EXPECT_EQ(firstBadQueueName("/a.lv", "/o.txt", "/c.sh", "/l\".txt", &bad), "log file name");
    // An empty label means that all four names are accepted; slashes, dots, hyphens and
    // underscores are allowed.
    EXPECT_EQ(firstBadQueueName("/a-b_c/d.lv", "/o.txt", "/c.sh", "/l.txt", &bad), "");
    EXPECT_FALSE(queueNameAcceptable("tab\tname"));
}
