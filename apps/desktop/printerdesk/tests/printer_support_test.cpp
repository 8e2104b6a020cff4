// The print-system layer's parsers over the programs' output forms, its
// command arguments, and the dialog against the local print-system stand-in.

#include "printer_support.hpp"

#include <gtest/gtest.h>
// clang-format off
#include <X11/Intrinsic.h>
// clang-format on
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "formkit/dialog_hook.h"
#include "printerdesk.hpp"

namespace {

using Lines = std::vector<std::string>;

// Reads the labels through the char** table, as the dialog's box gets them, and checks the null
// that ends it.
Lines labels(PrinterSupport& ps) {
    Lines out;
    char** table = ps.printerLabels();
    for (int i = 0; i < ps.printerCount(); ++i) out.push_back(table[i]);
    EXPECT_EQ(table[ps.printerCount()], nullptr);
    return out;
}

// The default "lab" is the second queue, so index 1 is selected, and its socket address is
// labelled as network.
TEST(PrinterSupport, PrinterListFromLpstat) {
    PrinterSupport ps;
    ASSERT_TRUE(
        ps.parsePrinters({"system default destination: lab", "device for desk: usb://Maker/Model",
                          "device for lab: socket://10.0.0.5:9100"}));
    EXPECT_EQ(labels(ps), (Lines{"desk - usb", "lab - network"}));
    EXPECT_EQ(ps.selectedPrinter(), 1);
    EXPECT_STREQ(ps.selectedPrinterName(), "lab");
    EXPECT_STREQ(ps.selectedPrinterLabel(), "lab - network");
    // With two queues, index 2 is the first one past the end.
    EXPECT_EQ(ps.printerName(2), nullptr);

    // No output, or no queue, leaves the list.
    EXPECT_FALSE(ps.parsePrinters({}));
    // Naming a default is not enough: without a "device for" line there is no queue to list.
    EXPECT_FALSE(ps.parsePrinters({"system default destination: lab"}));
    EXPECT_FALSE(ps.parsePrinters({"no system default destination"}));
    EXPECT_EQ(labels(ps), (Lines{"desk - usb", "lab - network"}));
    // Without a default the queues are listed all the same, the first chosen.
    ASSERT_TRUE(ps.parsePrinters({"no system default destination", "device for x: usb://a",
                                  "device for yz: ipp://h/printers/yz"}));
    EXPECT_EQ(labels(ps), (Lines{"x - usb", "yz - ipp"}));
    EXPECT_EQ(ps.selectedPrinter(), 0);

    // 150 queues against the limit of 100. The default q7 lies within the part that is kept, so it
    // is still found at index 7.
    Lines many = {"system default destination: q7"};
    for (int i = 0; i < 150; ++i) many.push_back("device for q" + std::to_string(i) + ": ipp://h");
    ASSERT_TRUE(ps.parsePrinters(many));
    EXPECT_EQ(ps.printerCount(), 100);
    EXPECT_EQ(ps.selectedPrinter(), 7);
}

TEST(PrinterSupport, DriversQueueNameAndDeviceAddress) {
    PrinterSupport ps;
    // Two of the four lines survive: the first is skipped by position and "nodescription" has no
    // blank. The laser line thus becomes driver 0 and is selected without a call to
    // selectDriver().
    Lines lines = {"everywhere IPP Everywhere",
                   "drv:///sample.drv/laser.ppd Sample Laser Printer, CUPS", "nodescription",
                   "raw Raw Queue"};
    ps.parseDrivers(lines);
    ASSERT_EQ(ps.driverCount(), 2);
    EXPECT_EQ(ps.driverModel(0), "drv:///sample.drv/laser.ppd");
    EXPECT_STREQ(ps.driverDescriptions()[0], "Sample Laser Printer");
    EXPECT_STREQ(ps.driverComboText(), "Sample Laser Printer");
    EXPECT_EQ(ps.queueName(), "Sample_Laser_Printer");

    struct Case {
        int interface;
        const char* address;
        int port;
        const char* uri;
    };
    // Covers the three interfaces, with Network both without a port (0) and with one.
    for (const Case& c : std::vector<Case>{{0, "", 0, "parallel:/dev/lp0"},
                                           {1, "127.0.0.1", 0, "socket://127.0.0.1"},
                                           {1, "10.0.0.5", 9100, "socket://10.0.0.5:9100"},
                                           {2, "", 0, "usb:/dev/usb/lp0"}}) {
        ps.selectInterface(c.interface);
        ps.setNetworkAddress(c.address);
        ps.setNetworkPort(c.port);
        EXPECT_EQ(ps.deviceURI(), c.uri);
    }
    // The last case chose interface 2, and the combo text has to follow it.
    EXPECT_STREQ(ps.interfaceComboText(), "USB");

    // The "first" line takes the place that the parser skips, so all 250 models are candidates and
    // the limit of 200 is what stops it.
    Lines many = {"first"};
    for (int i = 0; i < 250; ++i)
        many.push_back("m" + std::to_string(i) + " Model " + std::to_string(i));
    ps.parseDrivers(many);
    EXPECT_EQ(ps.driverCount(), 200);
    // Index 200 is the table's closing null, right after the last driver kept.
    EXPECT_EQ(ps.driverDescriptions()[200], nullptr);
}

TEST(PrinterSupport, ColourModelsAndResolutions) {
    PrinterSupport ps;
    // The PageSize line also has a starred choice and must not be taken for a colour model. The
    // star on RGB selects index 1, whose label becomes "Color" while its option still says RGB.
    ps.parseColorModels({"PageSize/Media Size: *Letter A4", "ColorModel/Color Model: Gray *RGB"});
    ASSERT_EQ(ps.colorModelCount(), 2);
    EXPECT_EQ(ps.colorModelLabel(0), "Gray");
    EXPECT_EQ(ps.colorModelLabel(1), "Color");
    EXPECT_EQ(ps.selectedColorModel(), 1);
    EXPECT_EQ(ps.colorModelOption(0), "-o ColorModel=Gray");
    EXPECT_EQ(ps.colorModelOption(1), "-o ColorModel=RGB");
    ps.parseColorModels({"ColorModel/Color Model: *CMYK Gray RGB"});
    EXPECT_EQ(ps.colorModelCount(), 2);  // two kept at most
    // Without a ColorModel line the two models of the previous call are replaced by the single
    // Gray.
    ps.parseColorModels({"PageSize/Media Size: *Letter"});
    ASSERT_EQ(ps.colorModelCount(), 1);
    EXPECT_EQ(ps.colorModelLabel(0), "Gray");
    EXPECT_EQ(ps.colorModelOption(0), "-o ColorModel=Gray");

    // A colour line alone is no resolution line, so the parser reports that it found none.
    EXPECT_FALSE(ps.parseResolutions({"ColorModel/Color Model: Gray"}));
    ASSERT_TRUE(ps.parseResolutions({"Resolution/Output Resolution: 300dpi *600dpi"}));
    EXPECT_EQ(ps.resolutionCount(), 2);
    // The star is removed before the option text is built.
    EXPECT_EQ(ps.resolutionOption(1), "-o Resolution=600dpi");
    EXPECT_STREQ(ps.positionOption(2), "-o position=bottom");
}

TEST(PrinterSupport, FixedOptionTables) {
    PrinterSupport ps;
    struct Case {
        // A reference, so that the selections made in the loop act on ps itself; the paper height
        // checked at the end depends on it.
        PrinterSupport::Options& list;
        int count, index;
        const char *label, *option;
    };
    const std::vector<Case> cases = {
        {ps.media(), 7, 3, "Photo Quality Glossy Paper", "-o MediaType=PhotoQualityGlossyPaper"},
        {ps.paper(), 2, 1, "Legal - 8.5 x 14 in", "-o PageRegion=Legal"},
        {ps.orientation(), 2, 1, "Landscape", "-o landscape"},
        {ps.position(), 3, 2, "Bottom", "-o position=bottom"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.list.count(), c.count) << c.label;
        // The entry after the last label must be the null that ends the table.
        EXPECT_EQ(c.list.table()[c.count], nullptr);
        c.list.select(c.index);
        c.list.select(c.count);  // out of range: kept
        EXPECT_EQ(c.list.selected, c.index);
        EXPECT_EQ(c.list.combo, c.label);
        EXPECT_STREQ(c.list.option(), c.option);
    }
    // The loop left Legal selected, which is 14 inches high.
    EXPECT_FLOAT_EQ(ps.paperHeight(), 14.0f);
    ps.setCopies(3);
    EXPECT_STREQ(ps.copiesOption(), "-n 3");
    // 128 is the value ps starts with, and none of the cases changes it.
    EXPECT_STREQ(ps.pixelsPerInchOption(), "-o ppi=128.000000");
    EXPECT_FLOAT_EQ(ps.firstReal(), 0.5f);
}

// The dialog against the stand-in print system, run under the programs'
// own names from a folder of the test. The dialog's form library keeps its
// display for the process: one X server for the whole test program.
class PrinterDeskDialog : public testing::Test {
  protected:
    // Prepares what start() will need: a display, a folder with the five programs, and a spool
    // folder holding one queue that is also the default.
    void SetUp() override {
        ASSERT_TRUE(xvfb_.running()) << xvfb_.error();
        dir_.setenv("DISPLAY", xvfb_.display());
        tools_ = dir_.file("bin");
        state_ = dir_.file("spool");
        ASSERT_EQ(mkdir(tools_.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(state_.c_str(), 0755), 0);
        const char* stage = std::getenv("CT_STAGE");
        ASSERT_NE(stage, nullptr);
        // All five names link to the same program. setProgramFolder(tools_) makes the dialog run
        // these links in place of the system's programs.
        for (const char* name : {"lpstat", "lpinfo", "lpadmin", "lpoptions", "cancel"})
            ASSERT_EQ(symlink((std::string(stage) + "/bin/x86_64/print_system").c_str(),
                              (tools_ + "/" + name).c_str()),
                      0);
        dir_.setenv("CT_PRINT_SYSTEM", state_);
        // The queue starts with a socket address, so the dialog labels it "lab - network".
        ct_test::write_file(state_ + "/queues", "lab socket://10.0.0.5:9100 raw\n");
        ct_test::write_file(state_ + "/default", "lab\n");
    }
    // The dialog's print-system layer lives for the process: the choices a
    // test made go with it.
    void TearDown() override { printerdesk::support() = PrinterSupport(); }
    // Runs lpstat directly and not through PrinterSupport, so the tests compare the dialog's
    // effect with the print system's own answer. The old log is removed first, so its text cannot
    // be read as a new result.
    std::string lpstat() {
        const std::string log = dir_.file("lpstat.log");
        std::remove(log.c_str());
        EXPECT_EQ(ct_test::run_program({tools_ + "/lpstat", "-s"}, log), 0);
        return ct_test::read_file(log);
    }
    ct_test::WorkDir dir_{"pd"};
    // A reference to the server shared by the process, not one started for each test.
    ct_test::Xvfb& xvfb_ = ct_test::process_xvfb();
    std::string tools_, state_;
};

TEST_F(PrinterDeskDialog, AddsANetworkQueueAndRemovesTheShownOne) {
    // Must come before start(), which already runs lpstat and lpinfo.
    printerdesk::support().setProgramFolder(tools_);
    printerdesk::start();
    PrinterSupport& ps = printerdesk::support();
    EXPECT_STREQ(printerdesk::printer_combo_text(), "lab - network");
    // The dialog opens on the Parallel interface, so address and port cannot be edited yet.
    EXPECT_FALSE(printerdesk::network_fields_sensitive());

    // The driver is looked up by its description, so the test does not depend on where the list
    // has it.
    int laser = -1;
    for (int i = 0; i < ps.driverCount(); ++i)
        if (std::string(ps.driverDescriptions()[i]) == "Sample Laser Printer") laser = i;
    ASSERT_GE(laser, 0);
    SelectDriver(laser, nullptr, nullptr);
    SelectInterface(1, nullptr, nullptr);
    EXPECT_TRUE(printerdesk::network_fields_sensitive());
    // Fills the field's buffer and then calls its callback by hand; without the callback the
    // address would not reach ps.
    std::snprintf(printerdesk::network_address(), 64, "127.0.0.1");
    SetInterfaceAddress(nullptr);
    // An empty port text means no port, so the address expected below ends after 127.0.0.1.
    printerdesk::network_port()[0] = '\0';
    SetInterfacePort(nullptr);
    AddPrinter(nullptr);
    EXPECT_NE(lpstat().find("device for Sample_Laser_Printer: socket://127.0.0.1\n"),
              std::string::npos)
        << lpstat();
    // The dialog's own list shows the new queue too, because AddPrinter() reloads it.
    EXPECT_EQ(labels(ps), (Lines{"lab - network", "Sample_Laser_Printer - network"}));

    // The box shows the default; removing takes that queue.
    EXPECT_EQ(printerdesk::selected_printer(), 0);
    // Row 0 is "lab", so that queue must go and the added one must stay.
    RemovePrinter(nullptr);
    EXPECT_EQ(lpstat().find("device for lab:"), std::string::npos) << lpstat();
    EXPECT_NE(lpstat().find("device for Sample_Laser_Printer:"), std::string::npos);
}

TEST_F(PrinterDeskDialog, NetworkPortIsAPortNumberOrNone) {
    const std::string sink = dir_.file("dialogs.txt");
    // With the hook set, the dialog texts can be read back from the sink file, which is how the
    // warnings are checked.
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    printerdesk::support().setProgramFolder(tools_);
    printerdesk::start();
    PrinterSupport& ps = printerdesk::support();
    SelectInterface(1, nullptr, nullptr);
    struct Case {
        const char* text;
        int port;
        bool refused;
    };
    // The limits are tried on both sides: 65535 passes and 65536 does not. "91OO" ends in letters,
    // not zeros. 4294976396 is 2^32 + 9100, which would pass as 9100 if it were cut to 32 bits.
    const std::vector<Case> cases = {
        {"9100", 9100, false},   {"", 0, false},     {"0", 0, false},
        {"65535", 65535, false}, {"65536", 0, true}, {"-1", 0, true},
        {"socket", 0, true},     {"91OO", 0, true},  {"4294976396", 0, true},
    };
    size_t warnings = 0;
    for (const Case& c : cases) {
        // No case expects 77, so a callback that stored nothing would be noticed, also where the
        // expected port is 0.
        ps.setNetworkPort(77);
        std::snprintf(printerdesk::network_port(), 16, "%s", c.text);
        SetInterfacePort(nullptr);
        EXPECT_EQ(ps.networkPort(), c.port) << c.text;
        const Lines texts = formkit::read_dialog_texts(sink, "WARNING");
        // The sink keeps the texts of earlier cases, so the count must grow by one for a refused
        // port and stay the same otherwise.
        ASSERT_EQ(texts.size(), warnings + (c.refused ? 1 : 0)) << c.text;
        warnings = texts.size();
        if (!c.refused) continue;
        EXPECT_EQ(texts.back(), std::string("Network Port \"") + c.text +
                                    "\" is not a port number (1 to 65535):\n"
                                    "the printer is added without a port.");
        // The field is emptied as well, so that it agrees with the port 0 that was stored.
        EXPECT_STREQ(printerdesk::network_port(), "") << c.text;
    }
    WMSetDialogHook(nullptr);
}

// With no scheduler the dialog says so; with no driver "Add Printer" says
// why it adds nothing.
TEST_F(PrinterDeskDialog, WithoutASchedulerOrADriverItSaysWhy) {
    // Replaces two of the links with scripts that print an error and exit with 1, which makes both
    // loads fail.
    for (const char* name : {"lpstat", "lpinfo"}) {
        const std::string tool = tools_ + "/" + name;
        // The link is removed first, as writing through it would reach the program that the other
        // names share.
        ASSERT_EQ(unlink(tool.c_str()), 0);
        ct_test::write_file(tool, std::string("#!/bin/sh\necho \"") + name +
                                      ": Scheduler is not running.\" >&2\nexit 1\n");
        ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    }
    const std::string sink = dir_.file("dialogs.txt");
    ASSERT_EQ(WMSetDialogHook(sink.c_str()), 1);
    printerdesk::support().setProgramFolder(tools_);
    printerdesk::start();
    // A failed lpstat leaves the list as it was, and here it was still empty.
    EXPECT_EQ(printerdesk::support().printerCount(), 0);
    // Compares the whole list, so this must be the only warning so far: the failed lpinfo is not
    // reported until a printer is to be added.
    EXPECT_EQ(formkit::read_dialog_texts(sink, "WARNING"),
              Lines{"The print scheduler does not answer (lpstat -s failed):\n"
                    "printers cannot be listed, added or removed.\n"
                    "Start the CUPS scheduler (cupsd) and open this dialog again."});
    // No driver was loaded, so this call only adds the second warning.
    AddPrinter(nullptr);
    EXPECT_EQ(formkit::read_dialog_texts(sink, "WARNING").back(),
              "No printer driver is available (lpinfo -m lists none):\n"
              "a printer cannot be added.");
    WMSetDialogHook(nullptr);
}

}  // namespace
