// Headers, sections, thumbnails, previews, downloads and uploads through the
// companion connector, and database images opened as image streams.

#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <thread>

#include "vaultex_fixture.hpp"

extern "C" {
// These hooks are declared by hand, and C linkage carries no parameter types. If a definition's
// parameters change, this copy still links and the calls below pass the wrong arguments, so both
// must be changed together.
int IWVAULTEXOpenImage(const char* path, int mode);
int IWVAULTEXSetPosnZWT(int z, int w, int t);
int IWVAULTEXGetSection(void* buffer);
}

using namespace vaultex_test;
namespace fs = std::filesystem;

namespace {

class Transfer : public Vaultex {
  protected:
    void SetUp() override {
        Vaultex::SetUp();
        // An ASSERT that fails in the base SetUp only returns from that function, so its failure
        // has to be asked for here before a connector is started on a half-made tree.
        if (HasFatalFailure()) return;
        start();
        login();
        c_ = VAULTEX_AccessGetContext();
        // The three selections make img.dv of P/D the current image for every test that does not
        // select another. Uploads go into the same dataset.
        VAULTEX_AccessSelectProject(c_, "P");
        VAULTEX_AccessSelectDataset(c_, "D");
        VAULTEX_AccessSelectImage(c_, "img.dv");
    }
    // The context goes first, because the base TearDown stops the connector and detaches the
    // arena.
    void TearDown() override {
        VAULTEX_AccessFreeContext(c_);
        // A test that leaves through a failed ASSERT, or on purpose, can leave stream 1 or 2 open.
        // IMRtXY answers 0 only for an open stream, so it serves as the probe, and what it prints
        // about a closed one is captured and dropped.
        for (int s : {1, 2}) {
            int nx, ny;
            testing::internal::CaptureStderr();
            if (IMRtXY(s, &nx, &ny) == 0) IMClose(s);
            testing::internal::GetCapturedStderr();
        }
        Vaultex::TearDown();
    }
    std::string error() const { return VAULTEX_AccessGetLastErrorMessage(); }

    VAULTEX_AccessContext* c_ = nullptr;
};

// The header values IMRdHdr reports and the extended-header values of every
// section, as one comparable record.
struct Described {
    int size[3], sampling[3], mode;
    float min, max, mean;
    int ext_type, ext_bytes, ints, floats;
    std::vector<int> ext_ints;
    std::vector<float> ext_floats;
    // The floats are compared exactly. That holds because both sides are read from the same stored
    // values and none is recomputed.
    bool operator==(const Described& o) const {
        return std::equal(size, size + 3, o.size) &&
               std::equal(sampling, sampling + 3, o.sampling) && mode == o.mode && min == o.min &&
               max == o.max && mean == o.mean && ext_type == o.ext_type &&
               ext_bytes == o.ext_bytes && ints == o.ints && floats == o.floats &&
               ext_ints == o.ext_ints && ext_floats == o.ext_floats;
    }
};

Described describe(int stream) {
    // Value-initialised, so a field that a failing call leaves unset is zero and not a random
    // value that differs between two records.
    Described d{};
    IMRdHdr(stream, d.size, d.sampling, &d.mode, &d.min, &d.max, &d.mean);
    IMRtExHdrInfo(stream, &d.ext_type, &d.ext_bytes, &d.ints, &d.floats);
    // The extra element keeps the buffers non-empty when a section has no integers or no floats,
    // and max() keeps a negative count from becoming a huge size. The spare element is not copied
    // into the record.
    std::vector<int> ints(size_t(std::max(d.ints, 0)) + 1);
    std::vector<float> floats(size_t(std::max(d.floats, 0)) + 1);
    int nz = 0, nw = 0, nt = 0;
    IMRtZWT2(stream, &nz, &nw, &nt);
    // Sections are appended with z running fastest, then w, then t. For the 3 x 2 x 2 test image
    // that makes 12 groups of ints and floats, so a section delivered in the wrong place changes
    // the record.
    for (int t = 0; t < nt; ++t)
        for (int w = 0; w < nw; ++w)
            for (int z = 0; z < nz; ++z) {
                IMRtExHdrZWT(stream, z, w, t, ints.data(), floats.data());
                d.ext_ints.insert(d.ext_ints.end(), ints.begin(), ints.begin() + d.ints);
                d.ext_floats.insert(d.ext_floats.end(), floats.begin(), floats.begin() + d.floats);
            }
    return d;
}

TEST_F(Transfer, HeaderBlockHoldsTheFilesHeaderAndExtendedHeader) {
    int bytes = 0;
    void* block = nullptr;
    ASSERT_EQ(VAULTEX_AccessGetImageHeader(c_, &bytes, &block), 0) << error();
    std::vector<unsigned char> file = read_bytes(image_);
    int ext = 0;
    // The four bytes at offset 92 hold the size of the extended header, which follows the
    // 1024-byte main header. The expected block size is thus taken from the file itself and not
    // from the code under test.
    std::memcpy(&ext, file.data() + 92, 4);
    ASSERT_GT(ext, 0);
    ASSERT_EQ(bytes, 1024 + ext);
    EXPECT_EQ(std::memcmp(block, file.data(), size_t(bytes)), 0);
    // The block belongs to the caller once the call succeeds.
    IWFreeSHM(block);
}

TEST_F(Transfer, DatabaseStreamsReadLikeTheFile) {
    // The file opened directly on stream 2 gives the reference. The two database names then reach
    // the same file, once by project, dataset and image and once through the category's symbolic
    // link, with the prefix in either case.
    ASSERT_EQ(IMOpen(2, image_.c_str(), "ro"), 0);
    Described expected = describe(2);
    IMClose(2);
    for (const char* name : {"vaultex:pdi:P/D/img.dv", "VAULTEX:cgci:G/C/img.dv"}) {
        ASSERT_EQ(IMOpen(1, name, "ro"), 0) << name;
        EXPECT_TRUE(describe(1) == expected) << name;
        IMClose(1);
    }
    // A file of the other byte order comes over in this machine's order.
    std::string big = root_ + "/projects/P/D/big.dv";
    ASSERT_EQ(IMOpen(2, big.c_str(), "ro"), 0);
    Described swapped = describe(2);
    IMClose(2);
    // Reading the swapped file locally must already give the same values. Only then does the
    // comparison on stream 1 say something about the database path.
    EXPECT_TRUE(swapped == expected);
    ASSERT_EQ(IMOpen(1, "vaultex:pdi:P/D/big.dv", "ro"), 0);
    EXPECT_TRUE(describe(1) == swapped);
    IMClose(1);
}

TEST_F(Transfer, DatabaseStreamsRefuseOtherModesAndBadPaths) {
    int q = queue_of_session();
    msqid_ds before{}, after{};
    ASSERT_EQ(msgctl(q, IPC_STAT, &before), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen(1, "vaultex:pdi:P/D/img.dv", "old"), 202);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(msgctl(q, IPC_STAT, &after), 0);
    EXPECT_EQ(after.msg_lspid, before.msg_lspid) << "no request went out";

    // One path has too few parts, one lacks the pdi or cgci selector and one has an empty dataset.
    // Each must be named in the printed message exactly as it was given.
    for (const char* bad : {"vaultex:pdi:P/D", "vaultex:P/D/img.dv", "vaultex:pdi:P//img.dv"}) {
        testing::internal::CaptureStderr();
        EXPECT_NE(IMOpen(1, bad, "ro"), 0) << bad;
        std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find("IWVAULTEXOpenImage: Path spec " + std::string(bad) +
                               "\n is not a valid VAULTEX path.\n"),
                  std::string::npos)
            << printed;
    }
    testing::internal::CaptureStderr();
    // Selecting only records the name; the header fetch finds no such image.
    EXPECT_EQ(IMOpen(1, "vaultex:pdi:P/D/missing.dv", "ro"), 207);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "IWVAULTEXGetHeader: Failed to get Image Header"),
              std::string::npos);
}

TEST_F(Transfer, SectionsEqualTheFilesSectionsInBothByteOrders) {
    for (const char* name : {"img.dv", "big.dv"}) {
        VAULTEX_AccessSelectImage(c_, name);
        std::string path = root_ + "/projects/P/D/" + name;
        ASSERT_EQ(IMOpen(2, path.c_str(), "ro"), 0);
        // With conversion off, IMRdSec delivers the stored 16-bit pixels and not floats, which is
        // what the byte comparison and the buffer size of two bytes per pixel rely on.
        IMAlCon(2, 0);
        int nx = 0, ny = 0;
        IMRtXY(2, &nx, &ny);
        size_t bytes = size_t(nx) * ny * 2;
        // The connector is another process and writes the section straight into this memory, so it
        // has to come from the shared arena.
        auto* shared = static_cast<unsigned char*>(IWAlcSHM(1, bytes));
        ASSERT_NE(shared, nullptr);
        std::vector<unsigned char> local(bytes);
        // The positions vary z, w and t separately and end with the last section of the 3 x 2 x 2
        // image, so exchanged coordinates show up.
        for (auto [z, w, t] : {std::tuple{0, 0, 0}, {2, 1, 0}, {1, 0, 1}, {2, 1, 1}}) {
            // The fill wipes the section of the round before. Pixels of 0xEEEE (61166) cannot
            // occur in the image, whose largest value is 11 * 131 + 383 = 1824, so a call that
            // writes nothing cannot pass.
            std::memset(shared, 0xEE, bytes);
            ASSERT_EQ(VAULTEX_AccessGetImageSection(c_, z, w, t, shared), 0) << error();
            ASSERT_EQ(IMPosnZWT(2, z, w, t), 0);
            ASSERT_EQ(IMRdSec(2, local.data()), 0);
            EXPECT_EQ(std::memcmp(shared, local.data(), bytes), 0) << name << " " << z << w << t;
        }
        // A section outside the image is a failure, not garbage.
        EXPECT_EQ(VAULTEX_AccessGetImageSection(c_, 9, 0, 0, shared), -1);
        IWFreeSHM(shared);
        IMClose(2);
    }
}

TEST_F(Transfer, SectionDestinationMustLieInTheArena) {
    // The vector has the full 768 bytes of a 24 x 16 section, so its address is the only thing
    // wrong with it. The refusal comes back as the connector's reply, since the client sends the
    // address unchecked.
    std::vector<unsigned char> heap(24 * 16 * 2);
    EXPECT_EQ(VAULTEX_AccessGetImageSection(c_, 0, 0, 0, heap.data()), -1);
    EXPECT_NE(error().find("RESPONSE_ERROR"), std::string::npos) << error();
    // Right at the end of a block the whole section must still fit.
    auto* small = static_cast<unsigned char*>(IWAlcSHM(1, 16));
    // The address lies inside the arena, but only 100 bytes before its end. A section of 768 bytes
    // would run 668 bytes past it, so a check of the start address alone would not be enough.
    auto* base = static_cast<unsigned char*>(IW_arena_ptr.address);
    size_t total = reinterpret_cast<const ArenaSegmentHeader*>(base)->totalBytes;
    EXPECT_EQ(VAULTEX_AccessGetImageSection(c_, 0, 0, 0, base + total - 100), -1);
    IWFreeSHM(small);
}

TEST_F(Transfer, WindowSectionsComeThroughTheDatabaseHooks) {
    // The hooks remember the image and the position between calls, so they have to be called in
    // this order: open, set the position, get the section.
    ASSERT_EQ(IWVAULTEXOpenImage("vaultex:cgci:G/C/img.dv", 0), 0);
    size_t bytes = 24 * 16 * 2;
    auto* shared = static_cast<unsigned char*>(IWAlcSHM(1, bytes));
    ASSERT_EQ(IWVAULTEXSetPosnZWT(1, 1, 1), 0);
    ASSERT_EQ(IWVAULTEXGetSection(shared), 0);
    ASSERT_EQ(IMOpen(2, image_.c_str(), "ro"), 0);
    IMAlCon(2, 0);
    std::vector<unsigned char> local(bytes);
    ASSERT_EQ(IMPosnZWT(2, 1, 1, 1), 0);
    ASSERT_EQ(IMRdSec(2, local.data()), 0);
    EXPECT_EQ(std::memcmp(shared, local.data(), bytes), 0);
    // Setting a position is accepted without a look at the image's size. The bad z only shows when
    // the section is fetched, and the hook then answers 1, not the -1 of the access functions.
    ASSERT_EQ(IWVAULTEXSetPosnZWT(7, 0, 0), 0);
    EXPECT_EQ(IWVAULTEXGetSection(shared), 1) << "a section the server cannot deliver";
    IWFreeSHM(shared);
    // Checked after the failed fetch on purpose: a lock kept on that path would block the next
    // user of the session.
    EXPECT_EQ(VAULTEX_AccessTestLock(), 0) << "the session lock was released";
}

TEST_F(Transfer, OpeningDatabaseImagesLeavesNoArenaBlocksBehind) {
    // uordblks is dlmalloc's count of bytes in allocated blocks. Once the first open has made its
    // lasting allocations, an open and close must bring it back to exactly the same number.
    auto in_use = [] { return dlmallinfo().uordblks; };
    ASSERT_EQ(IMOpen(1, "vaultex:pdi:P/D/img.dv", "ro"), 0);  // makes the session keys
    IMClose(1);
    auto before = in_use();
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(IMOpen(1, "vaultex:pdi:P/D/img.dv", "ro"), 0);
        IMClose(1);
    }
    EXPECT_EQ(in_use(), before);
}

TEST_F(Transfer, DatabaseStreamsNeedALoggedInSession) {
    ASSERT_EQ(VAULTEX_AccessDisconnect(c_), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(IMOpen(1, "vaultex:pdi:P/D/img.dv", "ro"), 206);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "IWVAULTEXAccess: Database session must be connected.\n"),
              std::string::npos);
    login();
    // The same context and name now work, so the earlier refusal was not remembered. Stream 1
    // stays open here and TearDown closes it.
    EXPECT_EQ(IMOpen(1, "vaultex:pdi:P/D/img.dv", "ro"), 0) << "a later log-in is noticed";
}

TEST_F(Transfer, ThumbnailOfAFileShorterThanItsHeaderIsRefused) {
    // An 18 KB file whose header claims 65536 x 32768 pixels per section:
    // refused before anything is sized from the header.
    {
        // Opening for both reading and writing keeps the contents, where writing alone would
        // truncate the file. The inner scope closes the stream, so the two sizes are on disk
        // before the file is resized.
        std::fstream f(image_, std::ios::in | std::ios::out | std::ios::binary);
        const int32_t size[2] = {65536, 32768};
        f.write(reinterpret_cast<const char*>(size), sizeof size);
    }
    fs::resize_file(image_, 18 * 1024);
    void* jpeg = nullptr;
    int bytes = 0;
    EXPECT_NE(VAULTEX_AccessGetImageThumbnail(c_, 12, 8, 0, 0, &jpeg, &bytes), 0);
    // A failed call leaves the caller's pointer as it was, so there is no block to free.
    EXPECT_EQ(jpeg, nullptr);
}

TEST_F(Transfer, ThumbnailIsAJpegBlockAndPreviewDescribesTheImage) {
    // The annotation of an image is a hidden file beside it, named after the image with a leading
    // dot and the suffix .annotation.
    ct_test::write_file(root_ + "/projects/P/D/.img.dv.annotation", "beads at 488 nm");
    void* jpeg = nullptr;
    int bytes = 0;
    ASSERT_EQ(VAULTEX_AccessGetImageThumbnail(c_, 12, 8, 1, 0, &jpeg, &bytes), 0) << error();
    ASSERT_GT(bytes, 4);
    auto* b = static_cast<unsigned char*>(jpeg);
    // A JPEG stream begins with the marker FF D8 and ends with FF D9, so these four bytes show
    // that the block is complete and that the reported size is exact.
    EXPECT_EQ(b[0], 0xFF);
    EXPECT_EQ(b[1], 0xD8);
    EXPECT_EQ(b[bytes - 2], 0xFF);
    EXPECT_EQ(b[bytes - 1], 0xD9);
    IWFreeSHM(jpeg);

    int own = 0, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    int64_t size = 0;
    char* project = nullptr;
    void* note = nullptr;
    // A null pointer skips an output. The two outputs that are kept have different owners: the
    // project name is from malloc and goes to free, the annotation is an arena block and goes to
    // IWFreeSHM.
    ASSERT_EQ(
        VAULTEX_AccessGetPreviewInfo(c_, &own, &nx, &ny, &nz, &nw, &nt, nullptr, nullptr, nullptr,
                                     nullptr, &size, &project, nullptr, nullptr, nullptr, &note),
        0)
        << error();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(nx, 24);
    EXPECT_EQ(ny, 16);
    EXPECT_EQ(nz, 3);
    EXPECT_EQ(nw, 2);
    EXPECT_EQ(nt, 2);
    EXPECT_EQ(size, int64_t(fs::file_size(image_)));
    EXPECT_STREQ(project, "P");
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(static_cast<const char*>(note), "beads at 488 nm");
    std::free(project);
    IWFreeSHM(note);
}

TEST_F(Transfer, DownloadIsByteIdentical) {
    std::string target = env_.file("copy.dv");
    ASSERT_EQ(VAULTEX_AccessDownloadCurrentFile(c_, target.c_str()), 0) << error();
    EXPECT_EQ(read_bytes(target), read_bytes(image_));
    EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr);
    // The copy is made under a name containing .part, and none may remain after success.
    for (auto& e : fs::directory_iterator(env_.home()))
        EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
}

TEST_F(Transfer, CancelledDownloadIsReportedAndKeepsTheOlderFile) {
    // A large sparse file: the copy runs long enough to be caught midway.
    std::string huge = root_ + "/projects/P/D/huge.bin";
    {
        int fd = open(huge.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Extending the file gives it a length of 1 GiB without any data being written.
        ASSERT_EQ(ftruncate(fd, off_t(1) << 30), 0);
        close(fd);
    }
    VAULTEX_AccessSelectImage(c_, "huge.bin");
    // An older file under the name stays as it was.
    std::string target = env_.file("huge.copy");
    {
        std::ofstream old(target, std::ios::binary);
        old << "older copy";
    }
    // The start value -2 is none of the results the call returns (-1, 0 and 1), so a worker that
    // never stored its result would be noticed.
    std::atomic<int> result{-2};
    std::thread worker([&] { result = VAULTEX_AccessDownloadCurrentFile(c_, target.c_str()); });
    std::string self = std::to_string(getpid());
    auto partial = [&] {
        for (auto& e : fs::directory_iterator(env_.home()))
            if (e.path().filename().string().find(".part") != std::string::npos) return true;
        return false;
    };
    // The lock alone only shows that the request was sent. Together with a partial file it shows
    // that the connector has begun to copy.
    bool copying = ct_test::wait_until([&] {
        const char* holder = IWGetConfig("^VAULTEX_MULTIPART_LOCK");
        return holder && self == holder && partial();
    });
    pid_t connector = pid_t(connector_pid());
    // While the connector is stopped the copy cannot finish, so the cancel is sure to be waiting
    // in the queue before SIGCONT lets it go on.
    if (copying) kill(connector, SIGSTOP);  // hold it between two chunks
    // This must not be an ASSERT: returning here would destroy a thread that is still joinable,
    // which ends the program, and would leave the connector stopped.
    EXPECT_TRUE(copying);
    EXPECT_EQ(VAULTEX_AccessCancelDownload(c_), 0);
    kill(connector, SIGCONT);
    worker.join();
    EXPECT_EQ(result, 1) << "a cancelled download is not reported as done; " << error();
    std::string older = "older copy";
    EXPECT_EQ(read_bytes(target), std::vector<unsigned char>(older.begin(), older.end()));
    EXPECT_FALSE(partial());
    EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr);

    // The cancel belongs to that download only: the next one is done.
    VAULTEX_AccessSelectImage(c_, "img.dv");
    std::string next = env_.file("next.dv");
    EXPECT_EQ(VAULTEX_AccessDownloadCurrentFile(c_, next.c_str()), 0) << error();
    EXPECT_EQ(read_bytes(next), read_bytes(image_));
}

// Shared between the test and the progress callback. The callback completes `first` at the first
// report and, if asked to, waits on `cancelled`. The test reads `percents` only when the upload
// call has returned or its thread is joined, so the vector needs no lock.
struct UploadWatch {
    std::vector<float> percents;
    std::promise<void> first;
    std::shared_future<void> cancelled;
    bool wait_for_cancel = false;
};

void watch(const char*, void* user, float percent) {
    auto* w = static_cast<UploadWatch*>(user);
    w->percents.push_back(percent);
    // The size test lets this run once only, since a promise that is set a second time throws.
    // Blocking here holds the upload between two replies until the test has sent its cancel.
    if (w->percents.size() == 1 && w->wait_for_cancel) {
        w->first.set_value();
        w->cancelled.wait();
    }
}

std::string make_big_file(const std::string& path, size_t bytes) {
    std::vector<unsigned char> data(bytes);
    uint32_t x = 12345;
    // The fixed seed gives the same bytes on every run. The top byte of the generator is used
    // because its low bits repeat after short periods, and varied contents reveal chunks that are
    // lost or exchanged.
    for (auto& b : data) b = static_cast<unsigned char>((x = x * 1664525u + 1013904223u) >> 24);
    write_bytes(path, data);
    return path;
}

TEST_F(Transfer, UploadReportsProgressUpTo100AndLinksIntoTheCategory) {
    std::string source = make_big_file(env_.file("upload.bin"), 50u << 20);
    UploadWatch w;
    ASSERT_EQ(VAULTEX_AccessUploadFile(c_, source.c_str(), "G", "C", "beads and more", watch, &w),
              0)
        << error();
    // Has to be an ASSERT, since back() on an empty vector is undefined.
    ASSERT_FALSE(w.percents.empty());
    EXPECT_TRUE(std::is_sorted(w.percents.begin(), w.percents.end()));
    EXPECT_FLOAT_EQ(w.percents.back(), 100.0f);
    // The source is 50 MiB, so this asks for at least one report per MiB on average.
    EXPECT_GE(w.percents.size(), 50u);
    // The file lands in the selected dataset under the source's own base name, and the category
    // only gets a link to it.
    std::string stored = root_ + "/projects/P/D/upload.bin";
    EXPECT_EQ(read_bytes(stored), read_bytes(source));
    EXPECT_TRUE(fs::is_symlink(root_ + "/categories/G/C/upload.bin"));
    EXPECT_EQ(fs::canonical(root_ + "/categories/G/C/upload.bin"), fs::canonical(stored));
    EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr);

    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    ASSERT_EQ(VAULTEX_AccessSearchImages(nullptr, "beads", &n, &list), 0) << error();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(list[0].name, "upload.bin");
    // The array ends with an entry whose name is null. Each string is an allocation of its own and
    // is freed before the array.
    for (VAULTEX_AccessItem* i = list; i->name; ++i)
        std::free(i->name), std::free(i->date), std::free(i->detail);
    std::free(list);
}

TEST_F(Transfer, CancelFromAnotherThreadLeavesNoPartialFile) {
    std::string source = make_big_file(env_.file("upload.bin"), 50u << 20);
    UploadWatch w;
    w.wait_for_cancel = true;
    std::promise<void> cancel;
    w.cancelled = cancel.get_future().share();
    std::future<void> first = w.first.get_future();
    std::atomic<int> result{-2};
    std::thread worker(
        [&] { result = VAULTEX_AccessUploadFile(c_, source.c_str(), "", "", "", watch, &w); });
    ASSERT_EQ(first.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_STREQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), std::to_string(getpid()).c_str());
    // The worker is still blocked in its callback, so the cancel is sent before the upload can
    // read another reply. Only then does set_value release it.
    EXPECT_EQ(VAULTEX_AccessCancelUpload(c_), 0);
    cancel.set_value();
    worker.join();
    EXPECT_EQ(result, 1) << error();
    EXPECT_LT(w.percents.back(), 100.0f);
    // The search is for any name containing "upload", which covers the final name as well as a
    // temporary one derived from it.
    for (auto& e : fs::directory_iterator(root_ + "/projects/P/D"))
        EXPECT_EQ(e.path().filename().string().find("upload"), std::string::npos) << e.path();
    EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr);
}

TEST_F(Transfer, UploadWithoutADatasetFails) {
    // Null clears the selection made in SetUp, so the server has no place to store the file.
    VAULTEX_AccessSelectDataset(c_, nullptr);
    VAULTEX_AccessSelectImage(c_, nullptr);
    std::string source = make_big_file(env_.file("small.bin"), 1000);
    EXPECT_EQ(VAULTEX_AccessUploadFile(c_, source.c_str(), "", "", "", nullptr, nullptr), -1);
    // rfind with position 0 can only match at the start, so this tests the beginning of the
    // message and leaves the server's own text after it open.
    EXPECT_EQ(error().rfind("Failed to Upload Image File.\n\nVAULTEX_AccessUploadFile: Expected "
                            "response of type RESPONSE_OK\nGot type: RESPONSE_ERROR",
                            0),
              0u)
        << error();
    EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr);
}

}  // namespace
