// PrinterDesk and the print-system layer against a real CUPS scheduler: a
// private cupsd with its own configuration, spool and port under the test's
// work folder, started and stopped by the test. Skipped when no cupsd is
// installed or it does not come up.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "ct_test/child.hpp"
#include "ct_test/process.hpp"
#include "ct_test/wait.hpp"
#include "ct_test/work_dir.hpp"
#include "ct_test/xvfb.hpp"
#include "printer_support.hpp"
#include "printerdesk.hpp"

namespace {

using Lines = std::vector<std::string>;

// A local TCP port nobody listens on at the moment of asking.
int unused_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

class PrivateCups : public testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/sbin/cupsd", X_OK) != 0 || access("/usr/sbin/lpadmin", X_OK) != 0)
            GTEST_SKIP() << "CUPS (cups, cups-client) is not installed";
        // Filters and backends run as the scheduler's user: they need to
        // reach the spool.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        root_ = dir_.file("cups");
        for (const char* sub : {"", "/spool", "/spool/temp", "/log", "/cache", "/state", "/ppd"})
            ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0) << sub;
        const int port = unused_port();
        ASSERT_GT(port, 0);
        ct_test::write_file(root_ + "/cupsd.conf",
                            "Listen localhost:" + std::to_string(port) +
                                "\nBrowsing Off\nLogLevel warn\n<Policy default>\n<Limit All>\n"
                                "Order Allow,Deny\nAllow all\n</Limit>\n</Policy>\n");
        ct_test::write_file(root_ + "/cups-files.conf",
                            "ServerRoot " + root_ + "\nStateDir " + root_ + "/state\nCacheDir " +
                                root_ + "/cache\nRequestRoot " + root_ + "/spool\nTempDir " +
                                root_ + "/spool/temp\nAccessLog " + root_ +
                                "/log/access_log\nErrorLog " + root_ + "/log/error_log\nPageLog " +
                                root_ + "/log/page_log\n");
        dir_.setenv("CUPS_SERVER", "localhost:" + std::to_string(port));

        const pid_t parent = getpid();
        const std::string log = dir_.file("cupsd.log");
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            ct_test::end_with_parent(parent);
            std::freopen(log.c_str(), "a", stdout);
            std::freopen(log.c_str(), "a", stderr);
            const std::string config = root_ + "/cupsd.conf", files = root_ + "/cups-files.conf";
            execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", config.c_str(), "-s", files.c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        // Up once the scheduler answers; a cupsd that ended is not waited for.
        ct_test::wait_until([&] {
            int status = 0;
            if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
            return pid_ < 0 || running();
        });
        if (!running())
            GTEST_SKIP() << "the private cupsd did not start: " << ct_test::read_file(log)
                         << ct_test::read_file(root_ + "/log/error_log");
    }
    void TearDown() override {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() {
        return pid_ > 0 &&
               run({"/usr/bin/lpstat", "-r"}).find("scheduler is running") != std::string::npos;
    }
    // Runs a print-system program; its output and errors.
    std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
        const std::string log = dir_.file("run.log");
        std::remove(log.c_str());
        const int rc = ct_test::run_program(argv, log);
        if (status) *status = rc;
        return ct_test::read_file(log);
    }
    void addQueue(const std::string& name, const std::string& uri, const std::string& model) {
        int rc = -1;
        const std::string out =
            run({"/usr/sbin/lpadmin", "-p", name, "-E", "-v", uri, "-m", model}, &rc);
        ASSERT_EQ(rc, 0) << out;
    }
    // Waits until `done` holds (the scheduler works in the background).
    template <class F>
    bool eventually(F done) {
        return ct_test::wait_until(done);
    }

    ct_test::WorkDir dir_{"cups"};
    std::string root_;
    pid_t pid_ = -1;
};

Lines labels(PrinterSupport& ps) {
    Lines out;
    for (int i = 0; i < ps.printerCount(); ++i) out.push_back(ps.printerLabels()[i]);
    return out;
}

TEST_F(PrivateCups, DialogListsAddsANetworkQueueAndRemovesTheShownOne) {
    // The form library keeps its X state for the process: the dialog runs in
    // a child of its own.
    ct_test::run_in_child([&] {
        ct_test::Xvfb xvfb;
        ASSERT_TRUE(xvfb.running()) << xvfb.error();
        addQueue("desk", "usb://Maker/Model", "drv:///sample.drv/generic.ppd");
        addQueue("lab", "socket://10.0.0.5:9100", "drv:///sample.drv/generic.ppd");
        run({"/usr/bin/lpoptions", "-d", "lab"});

        printerdesk::start();
        PrinterSupport& ps = printerdesk::support();
        EXPECT_EQ(labels(ps), (Lines{"desk - usb", "lab - network"}));
        EXPECT_STREQ(printerdesk::printer_combo_text(), "lab - network");
        EXPECT_EQ(printerdesk::selected_printer(), 1);

        // A driver the scheduler lists, on a network address without a port.
        int generic = -1;
        for (int i = 0; i < ps.driverCount(); ++i)
            if (ps.driverModel(i) == "drv:///sample.drv/generic.ppd") generic = i;
        ASSERT_GE(generic, 0) << ps.driverCount() << " drivers";
        EXPECT_STREQ(ps.driverDescriptions()[generic], "Generic PostScript Printer");
        SelectDriver(generic, nullptr, nullptr);
        SelectInterface(1, nullptr, nullptr);
        std::snprintf(printerdesk::network_address(), 64, "127.0.0.1");
        SetInterfaceAddress(nullptr);
        printerdesk::network_port()[0] = '\0';
        SetInterfacePort(nullptr);
        AddPrinter(nullptr);
        const std::string added = run({"/usr/bin/lpstat", "-s"});
        EXPECT_NE(added.find("device for Generic_PostScript_Printer: socket://127.0.0.1\n"),
                  std::string::npos)
            << added;
        EXPECT_EQ(labels(ps),
                  (Lines{"desk - usb", "Generic_PostScript_Printer - network", "lab - network"}));
        EXPECT_STREQ(printerdesk::printer_combo_text(), "lab - network");

        // Remove Printer takes the queue the box shows.
        ASSERT_EQ(printerdesk::selected_printer(), 2);
        RemovePrinter(nullptr);
        const std::string left = run({"/usr/bin/lpstat", "-s"});
        EXPECT_EQ(left.find("device for lab:"), std::string::npos) << left;
        EXPECT_NE(left.find("device for desk:"), std::string::npos) << left;
        EXPECT_NE(left.find("device for Generic_PostScript_Printer:"), std::string::npos) << left;
    });
}

// The program itself, its buttons clicked on the screen.
TEST_F(PrivateCups, ProgramAddsAndRemovesQueuesOnClicks) {
    ct_test::Xvfb xvfb;
    ASSERT_TRUE(xvfb.running()) << xvfb.error();
    addQueue("desk", "usb://Maker/Model", "drv:///sample.drv/generic.ppd");
    addQueue("lab", "socket://10.0.0.5:9100", "drv:///sample.drv/generic.ppd");
    run({"/usr/bin/lpoptions", "-d", "lab"});
    dir_.setenv("WM_NAME_WINDOWS", "1");
    const char* stage = std::getenv("CT_STAGE");
    ASSERT_NE(stage, nullptr);
    const std::string program = std::string(stage) + "/bin/x86_64/PrinterDesk";
    const std::string log = dir_.file("printerdesk.log");
    const pid_t parent = getpid();
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ct_test::end_with_parent(parent);
        std::freopen(log.c_str(), "a", stdout);
        std::freopen(log.c_str(), "a", stderr);
        execl(program.c_str(), "PrinterDesk", static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string xdo = "DISPLAY=" + xvfb.display() + " xdotool ";
    const std::string out = dir_.file("xdotool.out");
    // Its exit status once it has ended, else -1.
    int ended = -1;
    auto program_ended = [&] {
        int status = 0;
        if (ended < 0 && waitpid(pid, &status, WNOHANG) == pid) ended = status;
        return ended >= 0;
    };
    // A click of button 1 on the button of that text, once it is shown.
    auto click = [&](const std::string& text) {
        std::string button;
        ct_test::wait_until([&] {
            if (program_ended()) return true;
            const int rc = std::system(
                (xdo + "search --onlyvisible --name '^" + text + "$' >" + out + " 2>/dev/null")
                    .c_str());
            button = ct_test::read_file(out);
            return rc == 0 && !button.empty();
        });
        // The last match: "Add Printer" also heads the adding part as a label.
        while (!button.empty() && button.back() == '\n') button.pop_back();
        button = button.substr(button.rfind('\n') + 1);
        ASSERT_FALSE(program_ended())
            << program << " ended with status " << ended << ": " << ct_test::read_file(log);
        ASSERT_FALSE(button.empty()) << text << ": " << ct_test::read_file(log);
        // Into the button first: a press right after entering is not taken.
        ASSERT_EQ(
            std::system((xdo + "mousemove --window " + button + " 5 5 >" + out + " 2>&1").c_str()),
            0);
        ASSERT_EQ(
            std::system((xdo + "mousemove --window " + button + " 10 10 click 1 >" + out + " 2>&1")
                            .c_str()),
            0)
            << ct_test::read_file(out);
    };
    // Add Printer with the dialog's first choices: the first driver taken,
    // the parallel port.
    click("Add Printer");
    if (!HasFatalFailure()) {
        EXPECT_TRUE(eventually([&] {
            return run({"/usr/bin/lpstat", "-s"}).find(": parallel:/dev/lp0\n") !=
                   std::string::npos;
        })) << run({"/usr/bin/lpstat", "-s"});
        click("Remove Printer");
    }
    if (!HasFatalFailure()) {
        EXPECT_TRUE(eventually([&] {
            return run({"/usr/bin/lpstat", "-s"}).find("device for lab:") == std::string::npos;
        })) << run({"/usr/bin/lpstat", "-s"});
        EXPECT_NE(run({"/usr/bin/lpstat", "-s"}).find("device for desk:"), std::string::npos);
    }
    if (!program_ended()) {
        kill(pid, SIGTERM);
        ct_test::wait_child(pid);
    }
}

TEST_F(PrivateCups, DefaultQueueOptionsAndCancelling) {
    // Nothing listens on the port: a job stays "now printing" while the
    // backend retries.
    const int closed = unused_port();
    addQueue("laser", "socket://127.0.0.1:" + std::to_string(closed),
             "drv:///sample.drv/laserjet.ppd");
    addQueue("inkjet", "socket://127.0.0.1:" + std::to_string(closed),
             "drv:///sample.drv/deskjet.ppd");
    run({"/usr/bin/lpoptions", "-d", "laser"});

    PrinterSupport ps;
    ASSERT_TRUE(ps.loadPrinters());
    EXPECT_EQ(labels(ps), (Lines{"inkjet - network", "laser - network"}));
    EXPECT_STREQ(ps.selectedPrinterName(), "laser");
    ASSERT_TRUE(ps.loadResolutions());
    ASSERT_EQ(ps.resolutionCount(), 3);
    EXPECT_STREQ(ps.selectedResolutionLabel(), "300dpi");
    EXPECT_STREQ(ps.selectedResolutionOption(), "-o Resolution=300dpi");
    ps.loadColorModels();  // no colour models: grey only
    ASSERT_EQ(ps.colorModelCount(), 1);
    EXPECT_STREQ(ps.selectedColorModelOption(), "-o ColorModel=Gray");

    // A new default reloads the list and the options of that queue.
    ps.setDefaultPrinter(0);
    EXPECT_STREQ(ps.selectedPrinterName(), "inkjet");
    EXPECT_NE(run({"/usr/bin/lpstat", "-d"}).find("inkjet"), std::string::npos);
    ASSERT_EQ(ps.colorModelCount(), 2);
    EXPECT_EQ(ps.colorModelLabel(0), "Gray");
    EXPECT_EQ(ps.colorModelLabel(1), "Color");
    EXPECT_EQ(ps.colorModelOption(1), "-o ColorModel=RGB");

    // The selected queue's job is cancelled; the other queue's stays.
    EXPECT_TRUE(ps.isPrinterIdle("inkjet"));
    const std::string page = dir_.file("page.ps");
    ct_test::write_file(page, "%!PS\nshowpage\n");
    int rc = -1;
    std::string job;  // "request id is inkjet-1 (1 file(s))"
    for (const char* queue : {"inkjet", "laser"}) {
        const std::string out = run({"/usr/bin/lp", "-d", queue, page}, &rc);
        ASSERT_EQ(rc, 0) << out;
        if (job.empty()) job = out.substr(14, out.find(' ', 14) - 14);
    }
    ASSERT_EQ(job.rfind("inkjet-", 0), 0u) << job;
    ASSERT_TRUE(eventually([&] { return !ps.currentJob("inkjet").empty(); }))
        << run({"/usr/bin/lpstat", "-p", "inkjet"});
    EXPECT_EQ(ps.currentJob("inkjet"), job);
    EXPECT_FALSE(ps.isPrinterIdle("inkjet"));
    ps.cancelAllJobs();
    EXPECT_TRUE(eventually([&] {
        return run({"/usr/bin/lpstat", "-o", "inkjet"}).empty();
    })) << run({"/usr/bin/lpstat", "-o", "inkjet"});
    EXPECT_NE(run({"/usr/bin/lpstat", "-o", "laser"}), "");
}

}  // namespace
