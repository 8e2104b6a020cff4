// Drawing requests for chosen graphics objects and the process's 5D-model
// display list, against stand-in display processes that record what they get.

#include <gtest/gtest.h>
#include <sys/sem.h>

#include <vector>

#include "../../session/tests/session_fixture.hpp"
#include "ct_test/xvfb.hpp"
#include "request_recorder.hpp"

namespace {

using window_test::RequestRecorder;

class GraphicsRequests : public session_test::Session {
  protected:
    void TearDown() override {
        // The model list is the process's: the windows a test put on it
        // come off again.
        for (int w = 0; IW_imwin_ptr && w < IW_imwin_ptr->maxWindows; ++w)
            while (IKGrDet5DMod(w) >= 0) {
            }
        for (int sem : sems_) semctl(sem, 0, IPC_RMID);
        Session::TearDown();
    }
    void make_window(int w) {
        ASSERT_EQ(imwin::make_window_blocks(w), 1);
        int sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ASSERT_NE(sem, -1);
        semctl(sem, 0, SETVAL, 1);
        IW_imwin_ptr->windows[w].graphicsSemId = sem;
        sems_.push_back(sem);
    }
    std::vector<int> sems_;
};

TEST_F(GraphicsRequests, ModelListWithoutDisplay) {
    make_window(2);
    make_window(3);
    EXPECT_EQ(IKGrAtt5DMod(2), 1);
    EXPECT_EQ(IKGrAtt5DMod(2), -1);
    EXPECT_EQ(IKGrAtt5DMod(3), 2);
    EXPECT_EQ(IKGrAtt5DMod(4), -1);  // no such window
    EXPECT_EQ(IKGrAtt5DMod(0), -1);
    EXPECT_EQ(IKGrDet5DMod(4), -1);
    // Detaching sends to a window without display process: the count all the same.
    EXPECT_EQ(IKGrDet5DMod(2), 1);
    EXPECT_EQ(IKGrDet5DMod(2), -1);
    EXPECT_EQ(IKGrDet5DMod(3), 0);
    EXPECT_EQ(IKUpd5DMod(nullptr, nullptr, 0, 0, 0), 1);  // empty list
    EXPECT_NE(IWRtNamedSHMAdd("ModelDisInfo"), nullptr);
    EXPECT_EQ(IKGrDisGrID(4, 1), -1);
    const int ids[] = {1};
    EXPECT_EQ(IKGrDisGrList(4, ids, 1), -1);
    EXPECT_EQ(IKGrDisGrList(2, ids, 0), -1);
}

TEST_F(GraphicsRequests, SendersReachTheDisplayProcess) {
    ct_test::Xvfb server;
    ASSERT_TRUE(server.running()) << server.error();
    make_window(2);
    make_window(5);
    RequestRecorder two(2), five(5);
    ASSERT_TRUE(two.ready());
    ASSERT_TRUE(five.ready());

    EXPECT_EQ(IKGrDisGrID(2, 17), 1);
    ASSERT_EQ(two.count(), 1);
    EXPECT_EQ(two.last().code, 42);
    EXPECT_EQ(two.last().word1, 17);

    const int ids[] = {9, 4, 2};
    EXPECT_EQ(IKGrDisGrList(2, ids, 3), 1);
    ASSERT_EQ(two.count(), 2);
    EXPECT_EQ(two.last().code, 43);
    EXPECT_EQ(two.last().argument, 3);
    EXPECT_NE(two.last().word1, 0);
    EXPECT_EQ(semctl(IW_imwin_ptr->windows[2].graphicsSemId, 0, GETVAL), 1);

    // The model list in attach order: 5, then 2.
    two.clear();
    ASSERT_EQ(IKGrAtt5DMod(5), 1);
    ASSERT_EQ(IKGrAtt5DMod(2), 2);
    int values[3] = {7, 8, 9};
    int data = 0;
    EXPECT_EQ(IKUpd5DMod(values, &data, 123, 10, 11), 1);
    auto* info = static_cast<ModelDisplayInfo*>(IWRtNamedSHMAdd("ModelDisInfo"));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ((std::vector<int>{info->values[0], info->values[1], info->values[2]}),
              (std::vector<int>{7, 8, 9}));
    EXPECT_EQ(info->data, &data);
    EXPECT_EQ(info->value1, 10);
    EXPECT_EQ(info->value2, 11);
    for (RequestRecorder* r : {&five, &two}) {
        ASSERT_EQ(r->count(), 1);
        EXPECT_EQ(r->last().code, 30);
        EXPECT_EQ(r->last().word1, reinterpret_cast<long long>(info));
    }
    // A second update reuses the block.
    EXPECT_EQ(IKUpd5DMod(values, nullptr, 0, 1, 2), 1);
    EXPECT_EQ(IWRtNamedSHMAdd("ModelDisInfo"), info);
    EXPECT_EQ(info->value2, 2);

    two.clear();
    five.clear();
    EXPECT_EQ(IKGrDet5DMod(5), 1);
    ASSERT_EQ(five.count(), 1);
    EXPECT_EQ(five.last().code, 30);
    EXPECT_EQ(five.last().word1, 0);
    EXPECT_EQ(IKUpd5DMod(values, nullptr, 0, 1, 2), 1);
    EXPECT_EQ(five.count(), 1);
    EXPECT_EQ(two.count(), 1);
}

}  // namespace
