// The client's message discipline, list parsing, assertions, locks and reply
// handling, against a scripted peer on a private queue.

#include <atomic>
#include <ctime>
#include <thread>

#include "../internal.hpp"
#include "scripted_peer.hpp"
#include "vaultex_fixture.hpp"

using namespace vaultex_test;

namespace {

class Discipline : public Vaultex {
  protected:
    void attach(ScriptedPeer& peer) {
        ASSERT_GE(peer.queue(), 0);
        ASSERT_EQ(VAULTEX_AccessAttachToSession(), 0) << VAULTEX_AccessGetLastErrorMessage();
    }
    static std::vector<int> codes(const std::vector<Received>& r) {
        std::vector<int> out;
        for (const Received& x : r) out.push_back(x.code);
        return out;
    }
    std::string error() const { return VAULTEX_AccessGetLastErrorMessage(); }
};

std::string ctime_text(time_t t) {
    char b[64];
    ctime_r(&t, b);
    std::string s = b;
    s.pop_back();
    return s;
}

void free_list(VAULTEX_AccessItem* list) {
    if (!list) return;
    for (VAULTEX_AccessItem* i = list; i->name || i->date || i->detail; ++i) {
        std::free(i->name);
        std::free(i->date);
        std::free(i->detail);
    }
    std::free(list);
}

TEST(MessageNames, CodesPrintTheirNamesAndUnnamedOnesPrintEmpty) {
    EXPECT_STREQ(VAULTEX_AccessMessageName(1), "DB_CONNECT");
    EXPECT_STREQ(VAULTEX_AccessMessageName(35), "SEARCH_IMAGE_ANNOTATIONS");
    EXPECT_STREQ(VAULTEX_AccessMessageName(36), "");
    EXPECT_STREQ(VAULTEX_AccessMessageName(41), "RESPONSE_OK");
    EXPECT_STREQ(VAULTEX_AccessMessageName(45), "CLOSE_CONNECTOR");
    EXPECT_STREQ(VAULTEX_AccessMessageName(46), "");
    EXPECT_STREQ(VAULTEX_AccessMessageName(-1), "");
}

TEST_F(Discipline, LongRequestTextIsCutTo2043Characters) {
    ScriptedPeer peer({{RESPONSE_ITEM_LIST, "0"}});
    attach(peer);
    int n = -1;
    VAULTEX_AccessItem* list = nullptr;
    ASSERT_EQ(VAULTEX_AccessSearchImages(nullptr, std::string(3000, 'x').c_str(), &n, &list), 0)
        << error();
    EXPECT_EQ(n, 0);
    auto r = peer.received();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].type, long(getpid()));
    EXPECT_EQ(r[0].code, SEARCH_IMAGE_ANNOTATIONS);
    EXPECT_EQ(r[0].bytes, 4 + 2043 + 1);
    EXPECT_EQ(r[0].text_length, 2043);
}

TEST_F(Discipline, UnexpectedRepliesNameWhatWasExpectedAndGot) {
    struct Case {
        int code;
        const char* got;
    } cases[] = {
        {36, ""}, {50, ""}, {RESPONSE_ERROR, "RESPONSE_ERROR"}, {RESPONSE_OK, "RESPONSE_OK"}};
    for (const Case& c : cases) {
        ScriptedPeer peer({{c.code, "odd text"}});
        attach(peer);
        int n = 0;
        VAULTEX_AccessItem* list = nullptr;
        EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), -1);
        EXPECT_EQ(error(),
                  std::string("Failed to get a list of Projects.\n\nVAULTEX_AccessGetProjects: "
                              "Expected response of type RESPONSE_ITEM_LIST\nGot type: ") +
                      c.got + ", text: odd text\n")
            << c.code;
    }
}

TEST_F(Discipline, ListBlocksBecomeItems) {
    struct Case {
        const char* block;
        int count;
        std::vector<std::vector<const char*>> items;  // name, detail, date ("ctime0"...)
    };
    std::string day0 = ctime_text(0), day1 = ctime_text(86400);
    const Case cases[] = {
        {"a^first^0\nb^second^86400\n",
         2,
         {{"a", "first", day0.c_str()}, {"b", "second", day1.c_str()}}},
        {"abc^def^0", 0, {}},
        // Short lines run on into the next field.
        {"x^y\n", 1, {{"x", "y\n", "Unknown"}}},
        {"x\n", 1, {{"x\n", "Unknown", nullptr}}},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer({{RESPONSE_ITEM_LIST, c.block, true}});
        attach(peer);
        int n = -1;
        VAULTEX_AccessItem* list = nullptr;
        ASSERT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), 0) << error();
        EXPECT_EQ(n, c.count) << c.block;
        ASSERT_NE(list, nullptr) << c.block;
        for (int i = 0; i < int(c.items.size()); ++i) {
            EXPECT_STREQ(list[i].name, c.items[i][0]) << c.block;
            EXPECT_STREQ(list[i].detail, c.items[i][1]) << c.block;
            EXPECT_STREQ(list[i].date, c.items[i][2]) << c.block;
        }
        EXPECT_EQ(list[n].name, nullptr);
        EXPECT_EQ(list[n].date, nullptr);
        EXPECT_EQ(list[n].detail, nullptr);
        free_list(list);
    }
}

TEST_F(Discipline, ListAddressZeroGivesNoListAndOutsideTheArenaFails) {
    int local = 0;
    ScriptedPeer peer(
        {{RESPONSE_ITEM_LIST, "0"},
         {RESPONSE_ITEM_LIST, std::to_string(long(reinterpret_cast<uintptr_t>(&local)))}});
    attach(peer);
    int n = -1;
    VAULTEX_AccessItem* list = reinterpret_cast<VAULTEX_AccessItem*>(1);
    ASSERT_EQ(VAULTEX_AccessGetCategoryGroups(nullptr, &n, &list), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(VAULTEX_AccessGetCategoryGroups(nullptr, &n, &list), -1);
    EXPECT_NE(error().find("outside the session arena"), std::string::npos) << error();
}

TEST_F(Discipline, ImageListWithoutItsTwoLevelsSendsNothing) {
    ScriptedPeer peer({});
    attach(peer);
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    VAULTEX_AccessSelectProject(c, "P");
    VAULTEX_AccessSelectCategoryGroup(c, "G");
    for (int view : {0, 1}) {
        int n = -1;
        VAULTEX_AccessItem* list = reinterpret_cast<VAULTEX_AccessItem*>(1);
        EXPECT_EQ(VAULTEX_AccessGetImages(c, view, &n, &list), 0);
        EXPECT_EQ(n, 0);
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(c->imageView, view);
    }
    msqid_ds info{};
    ASSERT_EQ(msgctl(peer.queue(), IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_qnum, 0u);
    EXPECT_EQ(info.msg_lspid, 0) << "nothing was ever sent";
    EXPECT_TRUE(peer.received().empty());
    VAULTEX_AccessFreeContext(c);
}

TEST_F(Discipline, AssertionIsBigAfterAnotherProcessAndSmallThen) {
    const Scripted ok{RESPONSE_OK, ""}, list{RESPONSE_ITEM_LIST, "0"};
    ScriptedPeer peer({list, ok, list, ok, list, /* then small: */ ok, ok, list});
    attach(peer);
    IWSetConfigInt("^VAULTEX_LAST_CONTEXT_PID", int(peer.pid()));
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    VAULTEX_AccessSelectProject(c, "P");
    VAULTEX_AccessSelectDataset(c, "");  // clears, as NULL does
    EXPECT_EQ(c->dataset, nullptr);
    VAULTEX_AccessSelectDataset(c, "D");
    int n = 0;
    VAULTEX_AccessItem* items = nullptr;
    ASSERT_EQ(VAULTEX_AccessGetDatasets(c, &n, &items), 0) << error();
    ASSERT_EQ(VAULTEX_AccessGetDatasets(c, &n, &items), 0) << error();
    EXPECT_EQ(
        codes(peer.received()),
        (std::vector<int>{GET_PROJECT_LIST, SELECT_PROJECT, GET_DATASET_LIST, SELECT_DATASET,
                          GET_DATASET_LIST, SELECT_PROJECT, SELECT_DATASET, GET_DATASET_LIST}));
    EXPECT_EQ(std::atol(IWGetConfig("^VAULTEX_LAST_CONTEXT_PID")), long(getpid()));
    VAULTEX_AccessFreeContext(c);
}

TEST_F(Discipline, CreateProjectMovesTheContextWithoutARequest) {
    const Scripted ok{RESPONSE_OK, ""};
    ScriptedPeer peer({ok, ok, ok, ok, ok, ok});
    attach(peer);
    IWSetConfigInt("^VAULTEX_LAST_CONTEXT_PID", int(getpid()));
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    VAULTEX_AccessSelectProject(c, "P");
    VAULTEX_AccessSelectDataset(c, "D");
    VAULTEX_AccessSelectCategoryGroup(c, "G");
    VAULTEX_AccessSelectCategory(c, "C");
    VAULTEX_AccessSelectImage(c, "I");
    ASSERT_EQ(VAULTEX_AccessCreateProject(c, "New"), 0) << error();
    EXPECT_STREQ(c->project, "New");
    EXPECT_EQ(c->dataset, nullptr);
    EXPECT_EQ(c->image, nullptr);
    EXPECT_STREQ(c->categoryGroup, "G");
    EXPECT_STREQ(c->category, "C");
    EXPECT_EQ(codes(peer.received()),
              (std::vector<int>{SELECT_PROJECT, SELECT_DATASET, SELECT_CATEGORY_GROUP,
                                SELECT_CATEGORY, SELECT_IMAGE, CREATE_PROJECT}));
    VAULTEX_AccessFreeContext(c);
}

TEST_F(Discipline, NullContextsAreRefusedWithTheirTexts) {
    struct Case {
        int (*select)(VAULTEX_AccessContext*, const char*);
        const char* text;
    } cases[] = {
        {VAULTEX_AccessSelectProject,
         "Failed to select the Project.\n\nVAULTEX_AccessSelectProject: Invalid context"},
        {VAULTEX_AccessSelectDataset,
         "Failed to select the Dataset.\n\nVAULTEX_AccessSelectDataset: Invalid context"},
        {VAULTEX_AccessSelectCategoryGroup,
         "Failed to select a Category Group.\n\nVAULTEX_AccessSelectCategoryGroup: Invalid "
         "context"},
        {VAULTEX_AccessSelectCategory,
         "Failed to select a Category.\n\nVAULTEX_AccessSelectCategory: Invalid context"},
        {VAULTEX_AccessSelectImage,
         "Failed to select an Image.\n\nVAULTEX_AccessSelectImage: Invalid context"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.select(nullptr, "x"), -1);
        EXPECT_EQ(error(), c.text);
    }
    EXPECT_EQ(VAULTEX_AccessSetImageView(nullptr, 1), -1);
    EXPECT_EQ(error(),
              "Failed to select a Category.\n\nVAULTEX_AccessSetImageView: Invalid context");
    EXPECT_EQ(VAULTEX_AccessGetCurrentProject(nullptr), nullptr);
    EXPECT_EQ(error(),
              "Unexpected failure with database connection.\n\nVAULTEX_Access:_assertContext: "
              "VAULTEX Context is NULL.");
}

TEST_F(Discipline, MultipartLockOfALiveProcessBarsRequestsButNotCancels) {
    ScriptedPeer peer({{-1, ""}, {RESPONSE_ITEM_LIST, "0"}});
    attach(peer);
    IWSetConfigInt("^VAULTEX_MULTIPART_LOCK", int(peer.pid()));
    int n = 0;
    VAULTEX_AccessItem* list = nullptr;
    EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), -1);
    EXPECT_EQ(error(),
              "Failed trying to send a message to the database.\n\nVAULTEX_Access:_sendMessage: "
              "Message Send failed,\nanother tool is performing an upload or download.");
    EXPECT_EQ(VAULTEX_AccessCancelUpload(nullptr), 0);
    ASSERT_TRUE(ct_test::wait_until([&] { return !peer.received().empty(); }));
    EXPECT_EQ(peer.received()[0].type, VAULTEX_OOB_TYPE);
    EXPECT_EQ(peer.received()[0].code, INTERRUPT_FILE_UPLOAD);

    // A holder that has ended bars no one.
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    IWSetConfigInt("^VAULTEX_MULTIPART_LOCK", int(gone));
    EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, &n, &list), 0) << error();
}

TEST_F(Discipline, ReplyThatNeverComesTimesOut) {
    ScriptedPeer peer({{-1, ""}});
    attach(peer);
    vaultex::state().timeout = 1;
    EXPECT_EQ(VAULTEX_AccessGetServerFreeSpaceKb(nullptr), 0.0f);
    EXPECT_EQ(error(),
              "Failed trying to get a message from the database.\n\nVAULTEX_Access:_getMessage: "
              "Unable to get message within 1 seconds.\n");
}

TEST_F(Discipline, DeadPeerFailsSendAndReceive) {
    ScriptedPeer peer({});
    attach(peer);
    peer.stop();
    EXPECT_EQ(VAULTEX_AccessGetProjects(nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(error(),
              "Failed trying to send a message to the database.\n\nVAULTEX_Access:_sendMessage: "
              "Message Send failed,\nVAULTEX Connector not running");
    EXPECT_EQ(VAULTEX_AccessCancelDownload(nullptr), -1);
    EXPECT_NE(error().find("_sendMessageOOB"), std::string::npos);
}

struct Progress {
    std::vector<std::pair<std::string, float>> calls;
    bool cancel_at_first = false;
};

void on_progress(const char* status, void* user, float percent) {
    auto* p = static_cast<Progress*>(user);
    p->calls.emplace_back(status, percent);
    if (p->cancel_at_first && p->calls.size() == 1) VAULTEX_AccessCancelUpload(nullptr);
}

TEST_F(Discipline, UploadRepliesAndCancels) {
    struct Case {
        bool cancel;
        int final_code;
        int result;
    } cases[] = {{false, RESPONSE_OK, 0}, {true, RESPONSE_OK, 1}, {true, RESPONSE_ERROR, -1}};
    for (const Case& c : cases) {
        std::vector<Scripted> script = {{RESPONSE_PROCESS_STATUS, "Copying^42.5"}};
        if (c.cancel) script.push_back({-1, ""});  // the out-of-band cancel
        script.push_back({RESPONSE_PROCESS_STATUS, "no percent", false, true});
        script.push_back({c.final_code, "", false, true});
        ScriptedPeer peer(script);
        attach(peer);
        IWSetConfigInt("^VAULTEX_LAST_CONTEXT_PID", int(getpid()));
        VAULTEX_AccessContext* ctx = VAULTEX_AccessGetContext();
        Progress p;
        p.cancel_at_first = c.cancel;
        EXPECT_EQ(VAULTEX_AccessUploadFile(ctx, "/data/file.dv", "", nullptr, "", on_progress, &p),
                  c.result)
            << error();
        ASSERT_EQ(p.calls.size(), 2u);
        EXPECT_EQ(p.calls[0], std::make_pair(std::string("Copying"), 42.5f));
        EXPECT_EQ(p.calls[1], std::make_pair(std::string("Unknown Status"), 0.0f));
        EXPECT_EQ(IWGetConfig("^VAULTEX_MULTIPART_LOCK"), nullptr) << "the lock was cleared";
        auto r = peer.received();
        ASSERT_FALSE(r.empty());
        EXPECT_EQ(r[0].code, STORE_RAW_FILE);
        EXPECT_EQ(r[0].text_length, int(std::strlen("/data/file.dv^NONE^NONE^NONE")));
        VAULTEX_AccessFreeContext(ctx);
    }
}

TEST_F(Discipline, PreviewFieldsAndDates) {
    struct tm local {};
    time_t day = 86400;
    localtime_r(&day, &local);
    char expected[64];
    strftime(expected, sizeof expected, "%x %H:%M", &local);
    ScriptedPeer peer(
        {{RESPONSE_PREVIEW_INFO, "1^20^30^4^2^3^own^grp^0^86400^123456789012^P^D^G^C^0^"},
         {RESPONSE_PREVIEW_INFO, "0^5^6^1^1^1^o^g^-7^-1^1^p^d^^^0\n"}});
    attach(peer);
    IWSetConfigInt("^VAULTEX_LAST_CONTEXT_PID", int(getpid()));
    VAULTEX_AccessContext* c = VAULTEX_AccessGetContext();
    int own = -1, nx = 0, ny = 0, nz = 0, nw = 0, nt = 0;
    char *owner = nullptr, *group = nullptr, *created = nullptr, *modified = nullptr;
    char *project = nullptr, *dataset = nullptr, *cgroup = nullptr, *category = nullptr;
    int64_t size = 0;
    void* note = reinterpret_cast<void*>(1);
    ASSERT_EQ(VAULTEX_AccessGetPreviewInfo(c, &own, &nx, &ny, &nz, &nw, &nt, &owner, &group,
                                           &created, &modified, &size, &project, &dataset, &cgroup,
                                           &category, &note),
              0)
        << error();
    EXPECT_EQ(own, 1);
    EXPECT_EQ(nx, 20);
    EXPECT_EQ(nt, 3);
    EXPECT_STREQ(owner, "own");
    EXPECT_STREQ(created, "Unknown");
    EXPECT_STREQ(modified, expected);
    EXPECT_EQ(size, 123456789012LL);
    EXPECT_STREQ(category, "C");
    EXPECT_EQ(note, nullptr);
    for (char* p : {owner, group, created, modified, project, dataset, cgroup, category})
        std::free(p);
    char* second_created = nullptr;
    ASSERT_EQ(VAULTEX_AccessGetPreviewInfo(c, nullptr, &nx, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, &second_created, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(nx, 5);
    EXPECT_STREQ(second_created, "Unknown");
    std::free(second_created);
    VAULTEX_AccessFreeContext(c);
}

TEST(DownloadTimeout, ScalesWithTheFileSize) {
    const std::pair<int64_t, int> cases[] = {{300ll << 20, 60}, {10ll << 20, 20},
                                             {100000, 20},      {0, 20},
                                             {101ll << 20, 20}, {105ll << 20, 21}};
    for (auto [bytes, seconds] : cases)
        EXPECT_EQ(vaultex::download_timeout(bytes), seconds) << bytes;
}

TEST_F(Discipline, LockHeldByAnEndedProcessReadsAsFree) {
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    IWSetConfigInt("^VAULTEX_LOCK_IN_USE", int(gone));
    EXPECT_EQ(VAULTEX_AccessTestLock(), 0);
    EXPECT_EQ(VAULTEX_AccessWaitForLock(30), 1);
    EXPECT_EQ(VAULTEX_AccessAcquireLock(), 1);
    EXPECT_EQ(VAULTEX_AccessTestLock(), getpid());
    EXPECT_EQ(VAULTEX_AccessWaitForLock(30), 0) << "held by this very process: at once";
    VAULTEX_AccessReleaseLock();
    EXPECT_EQ(VAULTEX_AccessTestLock(), 0);

    // Held by another live process: a release here changes nothing, a wait of
    // 0 seconds tests once.
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    pid_t holder = fork();
    if (holder == 0) {
        char ch;
        (void)!read(go[0], &ch, 1);
        _exit(0);
    }
    IWSetConfigInt("^VAULTEX_LOCK_IN_USE", int(holder));
    VAULTEX_AccessReleaseLock();
    EXPECT_EQ(VAULTEX_AccessTestLock(), holder);
    EXPECT_EQ(VAULTEX_AccessWaitForLock(0), 0);
    (void)!write(go[1], "x", 1);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(VAULTEX_AccessWaitForLock(0), 1);
    close(go[0]);
    close(go[1]);
}

TEST_F(Discipline, HoldingThreadTakesTheLockAgainOtherThreadsWait) {
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1) << "a second take by the holder returns";
    EXPECT_EQ(VAULTEX_AccessTestLock(), getpid());

    // Another thread of this process is kept out until the last release.
    std::atomic<bool> released{false}, took{false}, early{false};
    std::thread other([&] {
        int rc = VAULTEX_AccessAcquireLock();
        early = !released;
        took = rc == 1;
        VAULTEX_AccessReleaseLock();
    });
    VAULTEX_AccessReleaseLock();
    EXPECT_EQ(VAULTEX_AccessTestLock(), getpid()) << "one release of two keeps the lock";
    EXPECT_EQ(VAULTEX_AccessWaitForLock(0), 0);
    released = true;
    VAULTEX_AccessReleaseLock();
    other.join();
    EXPECT_TRUE(took);
    EXPECT_FALSE(early) << "the other thread took the lock while it was held";
    EXPECT_EQ(VAULTEX_AccessTestLock(), 0);

    // A holder recorded as gone meanwhile is not counted on.
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    IWSetConfigInt("^VAULTEX_LOCK_IN_USE", 0);
    ASSERT_EQ(VAULTEX_AccessAcquireLock(), 1);
    VAULTEX_AccessReleaseLock();
    EXPECT_EQ(VAULTEX_AccessTestLock(), 0) << "the take after the loss is the only one";
}

TEST(SessionLock, TakingItWithoutASessionFails) {
    ct_test::ArenaEnv env{"vxl"};
    EXPECT_EQ(VAULTEX_AccessAcquireLock(), 0);
    EXPECT_NE(std::string(VAULTEX_AccessGetLastErrorMessage()).find("VAULTEX_AccessAcquireLock"),
              std::string::npos);
}

TEST_F(Discipline, FeatureSwitchIsReadOnce) {
    EXPECT_EQ(VAULTEX_AccessEnabled(), 0);
    IWSetConfig("LV_ENABLE_VAULTEX", "yes");
    EXPECT_EQ(VAULTEX_AccessEnabled(), 0);
}

}  // namespace
