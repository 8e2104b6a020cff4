// The point-list tokens of the "?" state poll: the controller's point list
// changes are taken into the program's point table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "controller_client/pc_keywords.h"
#include "controller_client/pctalk.h"
#include "link_fixture.hpp"
#include "scripted_peer.hpp"
#include "stage/stage_points.h"

namespace {

using link_test::PeerPoint;
using link_test::PointListScript;
using link_test::ScriptedPeer;

// Gives each test a connected link, a scripted controller with points 1 and 2, and a program table
// already loaded from it. Replies to the "?" poll come from polls_, while the list commands are
// answered by script_.
class PointListPoll : public link_test::LinkFixture {
  protected:
    void SetUp() override {
        LinkFixture::SetUp();
        ASSERT_EQ(iPCRegisterKeywords(), 1);
        link_test::register_refresh_recorder();
        script_ = std::make_unique<PointListScript>([this](const std::string& frame) {
            if (frame != "?;" && frame != "?") return std::string();
            // Each poll uses up one queued reply. Once the queue is empty, a poll reports no
            // change.
            if (polls_.empty()) return std::string();
            const std::string reply = polls_.front();
            polls_.erase(polls_.begin());
            return reply;
        });
        script_->set_points({{1, 10, 20, 5, 0, "a"}, {2, 30, 40, 6, 0, "b"}});
        peer_ = std::make_unique<ScriptedPeer>(script_->script());
        connect_to(peer_->port());
        iLoadPointsFromController();
        ASSERT_EQ(giNumberStagePoints, 2);
    }
    void TearDown() override {
        // The point table is global, so it is emptied here to keep this test's points out of the
        // next one.
        giNumberStagePoints = 0;
        peer_.reset();
        LinkFixture::TearDown();
    }
    std::vector<int> numbers() const {
        std::vector<int> out;
        for (int i = 0; i < giNumberStagePoints; ++i) out.push_back(gsStagePoint[i].number);
        return out;
    }
    // Queues a single reply and polls once. The result 0 means that the reply was understood.
    void poll(const std::string& reply) {
        polls_ = {reply};
        EXPECT_EQ(iPCPollState(), 0) << reply;
    }
    std::vector<std::string> polls_;
    std::unique_ptr<PointListScript> script_;
    std::unique_ptr<ScriptedPeer> peer_;
};

TEST_F(PointListPoll, AddReplaceRemoveAndReload) {
    // The token names only the point's number. The link fetches the rest from the controller, so
    // the list has to change before the poll.
    script_->set_points({{1, 10, 20, 5, 0, "a"}, {2, 30, 40, 6, 0, "b"}, {7, 1, 2, 3, 0, "c"}});
    poll("I,+,7;");
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 7}));

    script_->set_points({{1, 11, 21, 5, 0, "a"}, {2, 30, 40, 6, 0, "b"}, {7, 1, 2, 3, 0, "c"}});
    poll("I,=,1;");
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2, 7}));
    EXPECT_FLOAT_EQ(gsStagePoint[0].x, 11.0f);

    // The script still lists point 2, so the removal follows the token alone.
    poll("I,-,2;");
    EXPECT_EQ(numbers(), (std::vector<int>{1, 7}));

    // Point -1 and the L token reload the list as the controller has it.
    script_->set_points({{4, 0, 0, 0, 0, "d"}});
    poll("I,+,-1;");
    EXPECT_EQ(numbers(), (std::vector<int>{4}));
    script_->set_points({{5, 0, 0, 0, 0, "e"}, {6, 0, 0, 0, 0, "f"}});
    poll("L;");
    EXPECT_EQ(numbers(), (std::vector<int>{5, 6}));
}

TEST_F(PointListPoll, ShortTokenIsGarbledAndChangesNothing) {
    // The token lacks its point number. The poll() helper is not used because it expects the
    // result 0, while a garbled reply gives 2.
    polls_ = {"I,+;"};
    EXPECT_EQ(iPCPollState(), 2);
    EXPECT_EQ(numbers(), (std::vector<int>{1, 2}));
}

}  // namespace
