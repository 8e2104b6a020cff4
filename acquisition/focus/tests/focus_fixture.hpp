#pragma once
// The focus tests' fixture: the stage fixture's link, dialogs and point
// list, the focus module back at its start state, its messages recorded,
// and a lens table in a private install base.

#include <string>
#include <utility>
#include <vector>

#include "stage_fixture.hpp"

namespace focus_test {

using Strings = std::vector<std::string>;

class FocusFixture : public stage_test::StageFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A scripted controller whose focus-hold unit is present.
    link_test::PointListScript& start_unit(const std::vector<link_test::PeerPoint>& points = {});
    // The same with `other` answering the frames the point list does not
    // (its reply is followed by the frame end "\\").
    link_test::PointListScript& start_unit_with(link_test::Script other);
    link_test::ScriptedPeer& link_peer() { return *peer_; }
    // The messages of one kind ("error", "warning", "status", "note",
    // "point-note") in order.
    Strings messages(const std::string& kind) const;
    // Also forgets the recorded focus messages.
    void clear_records();
    // The controller lines beginning with "SLIO".
    Strings slio_lines() const;
    // The active lens: its ID and a lens table row ("type", numerical
    // aperture) in the install base.
    void set_lens(int id, const std::string& type, double na);
    std::string base() { return work().file("base"); }
    // The excitation filters (names) and the active one.
    void set_ex_filters(const std::vector<std::string>& names, int active);
    void set_em_filters(const std::vector<std::string>& names, const std::vector<int>& wavelengths);

  private:
    std::vector<int32_t> lens_ids_{0};
    std::vector<float> focus_windows_{-1};
    std::vector<std::string> ex_names_, em_names_;
    std::vector<char*> ex_pointers_, em_pointers_;
    std::vector<int32_t> em_wavelengths_;
};

}  // namespace focus_test
