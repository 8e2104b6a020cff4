#pragma once
// The stage tests' fixture: the link fixture's published record and
// recorded link messages, the stage keywords registered, dialogs recorded
// through the form library's dialog hook, the internal notifications
// recorded, and either the scripted point-list controller or the emulator.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "link_fixture.hpp"
#include "scripted_peer.hpp"

namespace stage_test {

using Records = std::vector<std::pair<std::string, std::string>>;

class StageFixture : public link_test::LinkFixture {
  public:
    // Runs after each recorded dispatch, with its line.
    std::function<void(const std::string&)> on_dispatch;
    // Runs on the moving controller's thread for each frame it receives,
    // before the frame's move is answered (it may change the position).
    std::function<void(const std::string&)> on_frame;

  protected:
    void SetUp() override;
    void TearDown() override;

    // Connects the link to a scripted controller with this point list.
    link_test::PointListScript& start_peer(const std::vector<link_test::PeerPoint>& points = {});
    // The same with a controller whose stage follows AXY, AZ, RX, RY, RZ
    // and RXY moves (GETXYZ reads the position back).
    link_test::PointListScript& start_moving_peer(
        const std::vector<link_test::PeerPoint>& points = {});
    // Runs the link in emulator mode.
    void start_emulator();

    // Camera image of nx x ny pixels of `pixel` um at the sample.
    void set_camera(float pixel, int nx, int ny);
    // Registers recording keywords (at most 8); each dispatch appends
    // "KEYWORD args" to recorded() and then runs `on_dispatch`, if any.
    void record_keywords(const std::vector<std::string>& names);
    const std::vector<std::string>& recorded() const;

    link_test::PointListScript& peer() { return *points_; }
    // Dialog records ("ERROR", "WARNING", "QUESTION", ...) and their texts.
    Records dialogs() const;
    std::vector<std::string> dialog_texts(const std::string& kind) const;
    // The notifications dispatched to the recorder (UPDATEEXPDESIGNFSIZE,
    // UPDATEMAC, UPDATESETTINGSGUI), in order.
    const std::vector<std::string>& notes() const;
    void clear_records();

    // Points stored straight into the table (number, x, y, z, label).
    void fill_table(const std::vector<link_test::PeerPoint>& points);
    // Dispatches a line; the status the command left.
    int run(const std::string& line);

    float pixel_sizes_[1] = {1.0f};
    std::string sink_;
    std::unique_ptr<link_test::PointListScript> points_;
    std::unique_ptr<link_test::ScriptedPeer> peer_;
    std::unique_ptr<link_test::PointListScript*> moving_self_;
};

}  // namespace stage_test
