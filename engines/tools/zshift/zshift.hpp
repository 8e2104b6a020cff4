#pragma once
// The Z-shift procedure: every channel moved along Z by its own distance,
// whole planes by renumbering and the remaining fraction by linear
// interpolation with the neighbouring plane; the target holds the planes
// all channels still share.

#include <functional>
#include <string>

// How one caller runs the procedure.
struct ZShiftJob {
    int source = 1;         // open stream with float conversion
    int target = 2;         // open stream, or made by create_target
    float shifts[12] = {};  // per channel, in units of the Z spacing
    bool verbose = false;
    // Refuse an integral shift above half the planes or above 15.
    bool limit_shifts = true;
    // Title pieces "%.0f:%d " with the integral shift, a piece that does not
    // fit left out, instead of "%.0f:%.4f " cut at 79 characters.
    bool integral_title = false;
    // Print "Writing header, label = %s\n" when verbose.
    bool report_title = true;
    // Called once it is known that something moves; creates the target and
    // returns false after its own message when it cannot.
    std::function<bool()> create_target;
    std::function<void(double percent, const std::string& message)> status;
};

enum ZShiftResult {
    kZShifted = 0,    // the target holds the shifted image, header written
    kZUnchanged = 1,  // nothing moves; the target was not touched
    kZFailed = -1,    // message printed; the target's header may be written
};

// Runs the procedure from `job.source` into `job.target`. The target's
// header and extended header are written; neither stream is closed.
ZShiftResult iSaveZShiftedImage(const ZShiftJob& job);
