// The stream-based window interface: every forwarder of the table on a file
// stream and on a window stream, the by-reference forms whose arguments come
// in another order, the "~"-joined string sets, saved and view flags, and the
// library's exported names.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/source_path.hpp"
#include "ct_test/xvfb.hpp"
#include "imwin/imwin.h"
#include "request_recorder.hpp"

namespace {

// The tests here call the same interface on two streams that the fixture opens, stream 1 on window
// 3 and stream 2 on an ordinary file, and compare the answers with the kernel functions or with
// the window's shared record. The forwarder table is expanded from the library's own definition
// file, so a new row is tested without an edit here. Calls reach their argument buffers through
// one global pointer, which is set only while a fixture is up. The last test needs no session and
// reads the library's symbol table instead.
constexpr int kWindow = 3;
constexpr int kWindowStream = 1;
constexpr int kFileStream = 2;

// Arguments for a call whose values only need to be acceptable: zeroed
// buffers for every array, 1.0 for floats, a path in the test's folder for
// strings.
struct Defaults {
    // These buffers serve every call of a test and are not cleared in between, so what one getter
    // writes is what a later call reads. Two pointer arguments of one type in the same call get
    // the same buffer.
    alignas(16) int ints[4096] = {};
    alignas(16) float floats[4096] = {};
    alignas(16) char chars[4096] = {};
    const char* texts[16] = {};
    std::string path;

    // Picks a value by parameter type alone. The two text types are tested before the general
    // pointer branch because they would match it as well: a const char* would then get the empty
    // chars buffer instead of a path, and an array of texts would get null entries.
    template <typename T>
    T get() {
        if constexpr (std::is_same_v<T, const char*>) {
            return path.c_str();
        } else if constexpr (std::is_same_v<T, const char* const*>) {
            // Filled on each request, so a call always starts with sixteen non-null texts.
            for (auto& t : texts) t = "a";
            return texts;
        } else if constexpr (std::is_same_v<T, float>) {
            return 1.0f;
        } else if constexpr (std::is_pointer_v<T>) {
            using E = std::remove_cv_t<std::remove_pointer_t<T>>;
            // The element type has its const removed, so const float* and float* both end here.
            // Other element types, void included, fall through to the int buffer below.
            if constexpr (std::is_same_v<E, float>) return floats;
            if constexpr (std::is_same_v<E, char>) return chars;
            if constexpr (std::is_same_v<E, int>) return ints;
            return static_cast<T>(static_cast<void*>(ints));
        } else {
            return T(0);
        }
    }
};
// The forwarder table is static and its lambdas capture nothing, so they find the current
// fixture's buffers through this pointer. It must be set before any row is called.
Defaults* defaults = nullptr;

// Brings every result to a double so that rows with different return types can share one table. A
// pointer counts only as null or not null, 0.0 or 1.0, so two different addresses compare equal.
template <typename R>
double value_of(R r) {
    if constexpr (std::is_pointer_v<R>)
        return r ? 1.0 : 0.0;
    else
        return double(r);
}

// Takes the parameter types after the leading int from the function's own type and asks Defaults
// for one value each. The leading int is a stream for an interface function and a window number
// for a kernel function.
template <typename R, typename... A>
double call_with_defaults(R (*f)(int, A...), int first) {
    return value_of(f(first, defaults->get<A>()...));
}

// The kernel function of an IW name: IK in place of IW, found in the
// library by name so that a row of the table naming another function shows.
// The graphics forms call the adding functions with arguments of their own.
void* kernel_by_name(const char* name) {
    // A null result sends kernel_call to the table's own call expression.
    if (std::strncmp(name, "IWGrAdd", 7) == 0) return nullptr;
    // Skipping two characters turns IWRtWID into IKRtWID.
    std::string kernel = std::string("IK") + (name + 2);
    // This kernel name has a small d where the interface name has a capital, so the plain
    // replacement would not find it.
    if (kernel == "IKAlDisDelay") kernel = "IKAldisDelay";
    // Searches the libraries already loaded in the process. A name that is not found gives null,
    // and the row then falls back to the table's call.
    return dlsym(RTLD_DEFAULT, kernel.c_str());
}

// The looked-up address is cast to the type of the table's call, so the kernel function must take
// the same parameters as the interface function, with the window in place of the stream.
template <typename F>
double kernel_call(const char* name, F table_call, int window) {
    if (void* f = kernel_by_name(name)) return call_with_defaults(reinterpret_cast<F>(f), window);
    return call_with_defaults(table_call, window);
}

struct Forwarder {
    const char* name;
    // Converted first to the row's return type and then to double, the same way as a result, so
    // that the two can be compared exactly.
    double failure;
    std::function<double(int)> by_stream;  // the IW function on a stream
    std::function<double(int)> kernel;     // its kernel call on a window
};

// Every row of the table; its kernel call is the IK function of the same
// name where there is one, else the table's call (the graphics forms) with
// the stream parameter standing for the window.
const std::vector<Forwarder>& forwarders() {
    // Built once, on first use, by including the definition file with the row macros defined as
    // initializers. In the kernel lambda the row's call expression refers to w, which is why w is
    // set from the parameter named stream; that parameter carries the window number here. The twin
    // columns are accepted and dropped.
    static const std::vector<Forwarder> table = {
#define IW_FORWARD(R, name, params, call, fail, twin, tparams, targs)                              \
    {#name, value_of<R>(static_cast<R>(fail)), [](int s) { return call_with_defaults(&name, s); }, \
     [](int window) {                                                                              \
         R(*kernel)                                                                                \
         params = [] params -> R {                                                                 \
             int w = stream;                                                                       \
             return call;                                                                          \
         };                                                                                        \
         return kernel_call(#name, kernel, window);                                                \
     }},
#define IW_FORWARD_ONLY(R, name, params, call, fail) IW_FORWARD(R, name, params, call, fail, , , )
#include "imwin/window_interface.def"
#undef IW_FORWARD
#undef IW_FORWARD_ONLY
    };
    return table;
}

// Gives each test a session with one window that has blocks, a header and laid-out sections, plus
// a plain file stream. Tests look at rec_, the window's record in the shared block, to see what a
// call really changed.
class WindowInterface : public session_test::Session {
  protected:
    void SetUp() override {
        Session::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before IW_imwin_ptr is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(server_.running()) << server_.error();
        IW_imwin_ptr->workingUnitBytes = 1u << 20;
        IW_imwin_ptr->workingSetBytes = 8u << 20;
        IKInitImgMem();
        // The window must exist before the stream below can be opened on it with "old".
        ASSERT_EQ(imwin::make_window_blocks(kWindow), 1);
        rec_ = &IW_imwin_ptr->windows[kWindow];
        rec_->monitorReady = 1;
        // A private semaphore set with one member. Value 1 lets one holder in at a time; a fresh
        // set has no such value until SETVAL gives it one.
        sem_ = semget(IPC_PRIVATE, 1, 0600);
        ASSERT_GE(sem_, 0);
        ASSERT_EQ(semctl(sem_, 0, SETVAL, 1), 0);
        rec_->graphicsSemId = sem_;
        // A name made of digits stands for a window, so opening "3" puts the stream on window 3
        // and not on a file.
        ASSERT_EQ(IMOpen(kWindowStream, std::to_string(kWindow).c_str(), "old"), 0);
        ASSERT_EQ(IMCrHdr3(kWindowStream, 16, 8, 2, 1, 1, 1, 0, 6), 0);
        ASSERT_EQ(imwin::layout_window_sections(kWindow), 1);
        ASSERT_EQ(IMOpen(kFileStream, env_.file("plain.dv").c_str(), "new"), 0);
        defaults_.path = env_.file("scratch.dv");
        defaults = &defaults_;
    }
    // Runs even when SetUp stopped half way, hence the tests for a negative semaphore id and a
    // null control block. The streams are closed before the windows under them are freed, and the
    // base TearDown comes last because the loop still reads the shared block.
    void TearDown() override {
        defaults = nullptr;
        IMClose(kFileStream);
        IMClose(kWindowStream);
        // System V semaphores outlive the process, so the set has to be removed explicitly.
        if (sem_ >= 0) semctl(sem_, 0, IPC_RMID);
        for (int w = 1; w < 10; ++w)
            if (IW_imwin_ptr && IW_imwin_ptr->windows[w].exists) FreeBufImg(w);
        Session::TearDown();
    }

    // The newest object's bytes with its links, id and addresses cleared.
    std::vector<unsigned char> newest_bytes() {
        // New objects go to the head of the list, so the head is the one added last.
        auto* object = static_cast<GraphicsObject*>(rec_->graphicsList);
        if (!object) return {};
        size_t size = 0;
        // Each kind has its own length, and only that many bytes may be read. A string carries its
        // text in place from byte 72, so "label" gives 72 + 5 + 1 = 78 bytes.
        switch (object->kind) {
            case IW_GR_POINT:
                size = 64;
                break;
            case IW_GR_LINE:
                size = 80;
                break;
            case IW_GR_BOX:
                size = 76;
                break;
            case IW_GR_CIRCLE:
                size = 72;
                break;
            case IW_GR_STRING:
                size = 72 + std::strlen(reinterpret_cast<char*>(object) + 72) + 1;
        }
        std::vector<unsigned char> bytes(size);
        std::memcpy(bytes.data(), object, size);
        std::memset(bytes.data(), 0, 16);       // prevObject, nextObject
        std::memset(bytes.data() + 24, 0, 12);  // body, id
        // A string object has one more field that differs between otherwise equal objects, in
        // bytes 64 to 71, just before its text.
        if (object->kind == IW_GR_STRING) std::memset(bytes.data() + 64, 0, 8);
        return bytes;
    }

    // As a member it is started before SetUp and stopped only after TearDown, so the windows are
    // freed while the X server still runs.
    ct_test::Xvfb server_;
    // Points into the shared block and is valid only from SetUp until the base TearDown.
    ImageWindowRecord* rec_ = nullptr;
    int sem_ = -1;
    Defaults defaults_;
};

// Runs each row four times: on the file stream and on kernel window 0, where both must give the
// row's failure value, then on the real window through the kernel and through the stream, where
// the two answers must agree.
TEST_F(WindowInterface, EveryForwarderFailsOnAFileStreamAndForwardsOnAWindowStream) {
    window_test::RequestRecorder recorder(kWindow);
    ASSERT_TRUE(recorder.ready());
    ASSERT_EQ(IWRtWID(kFileStream), 0);
    ASSERT_EQ(IWRtWID(kWindowStream), kWindow);
    // Output is held back while the rows run. Mismatching names are therefore collected in a list
    // and compared only after the capture has ended, so that the report is visible.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // Values of their own in the attributes, read before any setter of the
    // table runs, so that a getter forwarding to another kernel function
    // answers differently.
    IKAlInterp(kWindow, 2);
    IKAldisDelay(kWindow, 7);
    IKAlDisSyncMode(kWindow, 1);
    IKAlMulDis(kWindow, 2, 3);
    IKAlPsdGrColor(kWindow, 5);
    IKAlNoCopy(kWindow, 1);
    IKAlZoom(kWindow, 3.0f);
    IKAlDisImg(kWindow, 1);
    IKAlClrBkg(kWindow, 1);
    // Getters, the names starting with IWRt or IWIs, go first and all other rows after them. The
    // two loops use opposite conditions, so each row is taken exactly once.
    std::vector<const Forwarder*> order;
    for (const Forwarder& f : forwarders())
        if (std::strncmp(f.name, "IWRt", 4) == 0 || std::strncmp(f.name, "IWIs", 4) == 0)
            order.push_back(&f);
    for (const Forwarder& f : forwarders())
        if (std::strncmp(f.name, "IWRt", 4) != 0 && std::strncmp(f.name, "IWIs", 4) != 0)
            order.push_back(&f);

    const std::set<std::string> once = {"IWGrAtt5DMod", "IWGrDet5DMod"};
    int forwarded = 0;
    std::vector<std::string> differing;
    for (const Forwarder* entry : order) {
        const Forwarder& f = *entry;
        SCOPED_TRACE(f.name);
        // The failure value is the kernel's own answer for a number below 1.
        EXPECT_EQ(f.by_stream(kFileStream), f.failure);
        EXPECT_EQ(f.kernel(0), f.failure);
        // The kernel call has to come before the stream call, because the two corrections below
        // assume that the stream call is the second one. If the kernel form adds an object with id
        // 5, the stream form should return 6.
        double kernel = f.kernel(kWindow);
        double by_stream = f.by_stream(kWindowStream);
        // The adding forms hand out consecutive ids; a window already put on
        // (or taken off) the 5D-model list is refused the second time.
        if (std::strncmp(f.name, "IWGrAdd", 7) == 0 && kernel > 0) kernel += 1;
        // If the kernel call succeeded, the repeated call through the stream must be refused, so
        // the expected answer becomes the failure value.
        if (once.count(f.name) && kernel != f.failure) kernel = f.failure;
        if (by_stream != kernel) differing.push_back(f.name);
        if (by_stream != f.failure) ++forwarded;
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(differing, std::vector<std::string>{});
    // Most calls succeed with the default arguments, so a forwarder that
    // never reached its window would show above.
    EXPECT_GT(forwarded, int(forwarders().size()) * 2 / 3);
}

// Covers the functions whose stream handling is tested by hand. The failing calls come first, so
// that the empty recorder proves they sent the window nothing.
TEST_F(WindowInterface, StreamFunctionsOfTheirOwnOnFileAndWindowStreams) {
    window_test::RequestRecorder recorder(kWindow);
    ASSERT_TRUE(recorder.ready());
    // A file stream: 0 for the flag functions, -1 for the others.
    EXPECT_EQ(IWAppendImageWindowTitle(kFileStream, "x"), 0);
    EXPECT_EQ(IWAlWinSavedFlag(kFileStream, 1), 0);
    EXPECT_EQ(IWRtWinSavedFlag(kFileStream), 0);
    EXPECT_EQ(IWDoesWinExist(kFileStream), 0);
    EXPECT_EQ(IWIsViewWindow(kFileStream), 0);
    EXPECT_EQ(IWAlWaveMap(kFileStream, 0, 1), -1);
    EXPECT_EQ(IWStartOverlay(kFileStream, 2), -1);
    EXPECT_EQ(IWEndOverlay(kFileStream), -1);
    // An ordinary file, stream 0 and a negative stream must all be refused in the same way.
    for (int stream : {kFileStream, 0, -3}) {
        SCOPED_TRACE(stream);
        EXPECT_EQ(IWRegEvt(stream, 5, 4), -1);
        EXPECT_EQ(IWUnregEvt(stream, 5), -1);
        EXPECT_EQ(IWRegDisChg(stream, 5), -1);
        EXPECT_EQ(IWUnregDisChg(stream, 5), -1);
    }
    EXPECT_EQ(recorder.count(), 0);

    // The window stream.
    EXPECT_EQ(IWAlWinSavedFlag(kWindowStream, 1), 1);
    EXPECT_EQ(rec_->info->savedFlag, 1);
    EXPECT_EQ(IWRtWinSavedFlag(kWindowStream), 1);
    EXPECT_EQ(IWDoesWinExist(kWindowStream), 1);
    EXPECT_EQ(IWIsViewWindow(kWindowStream), 0);
    // Set directly in the shared record, which shows that the function reads the record itself.
    rec_->viewWindow = 1;
    EXPECT_EQ(IWIsViewWindow(kWindowStream), 1);
    EXPECT_EQ(IWAppendImageWindowTitle(kWindowStream, "(saved)"), 1);
    EXPECT_STREQ(static_cast<char*>(IWRtNamedSHMAdd("MON_IMAGE_WINDOW_SUFFIX")), "(saved)");
    // Drops anything the calls above may have sent, so that the counts and positions below refer
    // to the overlay requests alone.
    recorder.clear();
    EXPECT_EQ(IWStartOverlay(kWindowStream, 4), 1);
    EXPECT_EQ(IWEndOverlay(kWindowStream), 1);
    ASSERT_EQ(recorder.count(), 2);
    EXPECT_EQ(recorder.at(0).argument, 4);
    // The end of an overlay travels as a request with argument -1, where the start carried its
    // number.
    EXPECT_EQ(recorder.at(1).argument, -1);
    recorder.clear();
    EXPECT_EQ(IWRegEvt(kWindowStream, 77, 4), 1);
    EXPECT_EQ(IWUnregEvt(kWindowStream, 77), 1);
    ASSERT_EQ(recorder.count(), 2);
    EXPECT_EQ(recorder.at(0).word0, 77);
    EXPECT_EQ(recorder.at(0).word1, 4);
    EXPECT_EQ(recorder.at(1).word1, 0);  // unregistering drops every mask

    // Flag 0 unmaps the wavelength of the shown window, any other maps it.
    IW_imwin_ptr->displayListTop = kWindow;
    rec_->imageColor[0] = 1;
    EXPECT_EQ(IWAlWaveMap(kWindowStream, 0, 0), 1);
    EXPECT_EQ(rec_->waveState[0]->mapped, 0);
    EXPECT_EQ(IWAlWaveMap(kWindowStream, 0, 0), -1);  // not mapped any more
    // The flag is not stored as given: 7 leaves mapped at 1.
    EXPECT_EQ(IWAlWaveMap(kWindowStream, 0, 7), 1);
    EXPECT_EQ(rec_->waveState[0]->mapped, 1);

    char name[256] = {};
    ASSERT_EQ(IWAlFilename(kWindowStream, 0, "cells.dv"), 1);
    // Written through the stream and read back by window number, so both must lead to the same
    // window.
    EXPECT_EQ(IWRtFilenameFromWin(kWindow, 0, name), 1);
    EXPECT_STREQ(name, "cells.dv");
}

// A form and its by-reference twin with the arguments in the twin's order.
struct TwinCase {
    const char* name;
    std::function<int(int)> form;
    std::function<int(int*)> twin;
    // The placement value expected in the object: 16 for the 5D forms, 4 for 3D, 2 for 2D and 1
    // for the plain ones.
    int placement;
};

// Adds each object twice, first by the form and then by its twin, and compares the raw bytes. A
// twin that passes an argument to the wrong place produces an object with other bytes.
TEST_F(WindowInterface, TwinsInTheirOwnOrderAddTheSameObject) {
    // All nine floats differ, so two coordinates or sizes that change places cannot go unnoticed.
    float x = 3.5f, y = 4.25f, z = 2.0f, x2 = 9.0f, y2 = 1.0f, z2 = 5.0f, bw = 6.0f, bh = 7.0f,
          r = 2.5f;
    // len is the length of "label" without its terminating zero.
    int wave = 1, time = 2, marker = 3, colour = 4, lw = 2, ls = 1, len = 5;
    const char* text = "label";
    const std::vector<TwinCase> cases = {
        {"Pt5D", [&](int s) { return IWGrAddPt5D(s, wave, time, marker, colour, x, y, z); },
         [&](int* s) { return iwgraddpt5d_(s, &x, &y, &z, &wave, &time, &marker, &colour); }, 16},
        {"Pt3D", [&](int s) { return IWGrAddPt3D(s, marker, colour, x, y, z); },
         [&](int* s) { return iwgraddpt3d_(s, &x, &y, &z, &marker, &colour); }, 4},
        {"Pt2D", [&](int s) { return IWGrAddPt2D(s, marker, colour, x, y); },
         [&](int* s) { return iwgraddpt2d_(s, &x, &y, &marker, &colour); }, 2},
        {"Pt", [&](int s) { return IWGrAddPt(s, marker, colour, x, y); },
         [&](int* s) { return iwgraddpt_(s, &x, &y, &marker, &colour); }, 1},
        {"Ln5D",
         [&](int s) { return IWGrAddLn5D(s, wave, time, lw, ls, colour, x, y, z, x2, y2, z2); },
         [&](int* s) {
             // The coordinates come first here and the whole numbers after them, the reverse of
             // the form.
             return iwgraddln5d_(s, &x, &y, &z, &x2, &y2, &z2, &wave, &time, &lw, &ls, &colour);
         },
         16},
        {"Ln3D", [&](int s) { return IWGrAddLn3D(s, lw, ls, colour, x, y, z, x2, y2, z2); },
         [&](int* s) { return iwgraddln3d_(s, &x, &y, &z, &x2, &y2, &z2, &lw, &ls, &colour); }, 4},
        {"Ln2D", [&](int s) { return IWGrAddLn2D(s, lw, ls, colour, x, y, x2, y2); },
         [&](int* s) { return iwgraddln2d_(s, &x, &y, &x2, &y2, &lw, &ls, &colour); }, 2},
        {"Ln", [&](int s) { return IWGrAddLn(s, lw, ls, colour, x, y, x2, y2); },
         [&](int* s) { return iwgraddln_(s, &x, &y, &x2, &y2, &lw, &ls, &colour); }, 1},
        {"Box5D",
         [&](int s) { return IWGrAddBox5D(s, wave, time, lw, ls, colour, x, y, z, bw, bh); },
         [&](int* s) {
             // Wavelength and time stand between the position and the size, unlike the line twin,
             // which has both end points first.
             return iwgraddbox5d_(s, &x, &y, &z, &wave, &time, &bw, &bh, &lw, &ls, &colour);
         },
         16},
        {"Box3D", [&](int s) { return IWGrAddBox3D(s, lw, ls, colour, x, y, z, bw, bh); },
         [&](int* s) { return iwgraddbox3d_(s, &x, &y, &z, &bw, &bh, &lw, &ls, &colour); }, 4},
        {"Box2D", [&](int s) { return IWGrAddBox2D(s, lw, ls, colour, x, y, bw, bh); },
         [&](int* s) { return iwgraddbox2d_(s, &x, &y, &bw, &bh, &lw, &ls, &colour); }, 2},
        {"Box", [&](int s) { return IWGrAddBox(s, lw, ls, colour, x, y, bw, bh); },
         [&](int* s) { return iwgraddbox_(s, &x, &y, &bw, &bh, &lw, &ls, &colour); }, 1},
        {"Cir5D", [&](int s) { return IWGrAddCir5D(s, wave, time, lw, colour, x, y, z, r); },
         [&](int* s) { return iwgraddcir5d_(s, &x, &y, &z, &wave, &time, &r, &lw, &colour); }, 16},
        {"Cir3D", [&](int s) { return IWGrAddCir3D(s, lw, colour, x, y, z, r); },
         [&](int* s) { return iwgraddcir3d_(s, &x, &y, &z, &r, &lw, &colour); }, 4},
        {"Cir2D", [&](int s) { return IWGrAddCir2D(s, lw, colour, x, y, r); },
         [&](int* s) { return iwgraddcir2d_(s, &x, &y, &r, &lw, &colour); }, 2},
        {"Cir", [&](int s) { return IWGrAddCir(s, lw, colour, x, y, r); },
         [&](int* s) { return iwgraddcir_(s, &x, &y, &r, &lw, &colour); }, 1},
        {"Str5D", [&](int s) { return IWGrAddStr5D(s, wave, time, text, len, colour, x, y, z); },
         [&](int* s) { return iwgraddstr5d_(s, &x, &y, &z, &wave, &time, text, &len, &colour); },
         16},
        {"Str3D", [&](int s) { return IWGrAddStr3D(s, text, len, colour, x, y, z); },
         [&](int* s) { return iwgraddstr3d_(s, &x, &y, &z, text, &len, &colour); }, 4},
        {"Str2D", [&](int s) { return IWGrAddStr2D(s, text, len, colour, x, y); },
         [&](int* s) { return iwgraddstr2d_(s, &x, &y, text, &len, &colour); }, 2},
        {"Str", [&](int s) { return IWGrAddStr(s, text, len, colour, x, y); },
         [&](int* s) { return iwgraddstr_(s, &x, &y, text, &len, &colour); }, 1},
    };
    int stream = kWindowStream;
    for (const TwinCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.form(stream), 0);
        auto* object = static_cast<GraphicsObject*>(rec_->graphicsList);
        EXPECT_EQ(object->placement, c.placement);
        // Only a 5D object belongs to one wavelength and time point; the others hold -1 in both
        // fields.
        EXPECT_EQ(object->wave, c.placement == 16 ? wave : -1);
        EXPECT_EQ(object->time, c.placement == 16 ? time : -1);
        // x, y and z lead every kind's part.
        const auto* at = imwin::graphics_part<GraphicsPointPart>(object);
        EXPECT_EQ(at->x, x);
        EXPECT_EQ(at->y, y);
        // The 2D and plain forms take no z, and the object then holds -1.
        EXPECT_EQ(at->z, c.placement >= 4 ? z : -1.0f);
        EXPECT_EQ(object->color, colour);
        // Copied before the twin runs, because the twin's object becomes the new head of the list.
        std::vector<unsigned char> by_form = newest_bytes();
        ASSERT_GT(c.twin(&stream), 0);
        EXPECT_EQ(newest_bytes(), by_form);
    }

    // The scale bar's twin takes the length before the width.
    int bar_colour = 3, vertical = 1, width = 4, position[2] = {10, 12};
    float length = 20.0f;
    ASSERT_EQ(iwalsclbarattr_(&stream, &bar_colour, &vertical, &length, &width, position), 1);
    // Zeroed, and none of the values set above is zero, so a getter that leaves a value unwritten
    // is noticed.
    int c = 0, v = 0, wd = 0, p[2] = {};
    float l = 0;
    ASSERT_EQ(IWRtSclBarAttr(kWindowStream, &c, &v, &l, &wd, p), 1);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(wd, 4);
    EXPECT_FLOAT_EQ(l, 20.0f);
    EXPECT_EQ(p[0], 10);
    EXPECT_EQ(p[1], 12);
}

// The count decides how many texts result, not the number of separators. Two separators in a row
// give an empty text, missing texts are empty, and surplus ones are dropped: "a~b~c~d" with a
// count of 2 keeps "a" and "b".
TEST_F(WindowInterface, StringSetTwinsSplitTheJoinedTexts) {
    struct Case {
        const char* joined;
        int n;
        std::vector<std::string> texts;
    } cases[] = {
        {"a~b~c", 3, {"a", "b", "c"}},
        {"alpha~~gamma", 3, {"alpha", "", "gamma"}},
        {"a~b", 3, {"a", "b", ""}},
        {"a~b~c~d", 2, {"a", "b"}},
    };
    float positions[12] = {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0};
    int colours[4] = {5, 6, 7, 8};
    int stream = kWindowStream, slot = 8, user = 42;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.joined);
        // The twin takes the count by a non-const pointer, so it gets a copy of the constant
        // case's value.
        int n = c.n;
        ASSERT_GT(iwgraddmultstr2d_(&stream, positions, c.joined, &n, &slot, &user, colours), 0);
        auto* object = static_cast<GraphicsObject*>(rec_->graphicsList);
        // Fatal, because the cast below is only valid for a string set.
        ASSERT_EQ(object->kind, IW_GR_STRING_SET);
        EXPECT_EQ(object->placement, 2);
        auto* part = imwin::graphics_part<GraphicsStringSetPart>(object);
        ASSERT_EQ(part->stringCount, n);
        EXPECT_EQ(part->userValue, 42);
        std::vector<std::string> got;
        // The texts lie in slots of equal size; with a slot size of 8, the third one starts at
        // byte 16.
        for (int i = 0; i < n; ++i) got.emplace_back(part->slots + i * part->slotSize);
        EXPECT_EQ(got, c.texts);
    }
    // The 5D twin adds at its wavelength and time point.
    int wave = 1, time = 0, n = 2;
    // Here the joined text follows the count and slot size, while in the 2D twin it comes before
    // them.
    ASSERT_GT(iwgraddmultstr5d_(&stream, positions, &wave, &time, &n, &slot, "x~y", &user, colours),
              0);
    auto* object = static_cast<GraphicsObject*>(rec_->graphicsList);
    EXPECT_EQ(object->placement, 16);
    EXPECT_EQ(object->wave, 1);
}

// The names the library exports, from its dynamic symbol table.
std::set<std::string> exported_names() {
    Dl_info info{};
    std::set<std::string> names;
    // Asks the loader which file holds one known interface function, so the test examines the
    // library it really runs with. Each failure in this function leads to an empty set, which the
    // caller rejects.
    if (!dladdr(reinterpret_cast<void*>(&IWRtWID), &info) || !info.dli_fname) return names;
    std::string command = std::string("nm -D --defined-only '") + info.dli_fname + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char type = 0, name[400] = {};
        unsigned long long address = 0;
        // A line counts only if it has an address, a type letter and a name. The width 399 leaves
        // room for the terminating zero.
        if (std::sscanf(line, "%llx %c %399s", &address, &type, name) == 3) names.insert(name);
    }
    pclose(pipe);
    return names;
}

// In the list file a plain line is a name that must be exported, a line starting with "!" one that
// must not be, and empty lines and those starting with "#" are skipped.
TEST(WindowInterfaceNames, EveryListedFunctionAndTwinIsExportedAndNoOther) {
    std::set<std::string> exported = exported_names();
    ASSERT_FALSE(exported.empty());
    std::ifstream list(ct_test::source_dir(__FILE__) + "data/window_interface_names.txt");
    ASSERT_TRUE(list.good());
    std::vector<std::string> missing, unexpected;
    int listed = 0;
    for (std::string name; std::getline(list, name);) {
        if (name.empty() || name[0] == '#') continue;
        ++listed;
        if (name[0] == '!') {
            if (exported.count(name.substr(1))) unexpected.push_back(name.substr(1));
        } else if (!exported.count(name)) {
            missing.push_back(name);
        }
    }
    // Guards against a list that is cut short, which would otherwise pass with nothing missing.
    // Lines with "!" count too.
    EXPECT_GT(listed, 300);
    EXPECT_EQ(missing, std::vector<std::string>{});
    EXPECT_EQ(unexpected, std::vector<std::string>{});
    // No kernel function has a twin.
    for (const std::string& name : exported)
        if (name.rfind("ik", 0) == 0) unexpected.push_back(name);
    // The vector still holds what the "!" lines found, so such a name is reported by both checks.
    // The prefix test is for lower-case "ik" only; the kernel functions themselves begin with
    // "IK".
    EXPECT_EQ(unexpected, std::vector<std::string>{});
}

}  // namespace
