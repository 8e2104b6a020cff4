// The graph of the fiducial tracks found by tracking, on which the user
// picks the fiducials that correct the drift.
#pragma once

#include <X11/Intrinsic.h>

#include <functional>
#include <string>

#include "loccommon/loc_table.hpp"

namespace dorvin {

class FiducialGraph {
  public:
    static constexpr int kMaxFiducials = 10;

    // Shows the curves of a fiducial list's events beside `menu` (when not
    // null); a previous graph goes and the selection is cleared.
    void show(const loccommon::LocalizationEvent* events, int count,
              const std::string& trackedOutput, Widget menu, bool verbose);
    void destroy();
    // A pick on data set `set`, `distance` pixels from its nearest point:
    // toggles that set's fiducial when the pick is close enough.
    void pick(int set, int distance);

    int handle() const { return handle_; }
    int fiducials() const { return fiducials_; }
    bool selected(int fiducial) const;
    bool anySelected() const;

    // Called after every pick with whether any fiducial is selected.
    std::function<void(bool)> onSelection;

  private:
    void style(int fiducial);

    int handle_ = -1;
    int fiducials_ = 0;
    bool verbose_ = false;
    bool selected_[kMaxFiducials] = {};
};

}  // namespace dorvin
