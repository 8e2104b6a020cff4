// The localization imaging monitor window: one float image per channel that
// counts the events found at each pixel, redrawn with "Events Found: %d".

#include "camera/loc_monitor.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/ccd_record.h"
#include "core/acquisition_helpers.h"
#include "formkit/formkit.h"
#include "formkit/window_lock.h"
#include "imwin/imfile.h"
#include "imwin/session.h"
#include "imwin/window.h"
#include "imwin/window_coords.h"
#include "imwin/window_interface.h"
#include "imwin/window_pixels.h"
#include "toolutils/talvanutils.h"

namespace {

constexpr int kStream = LOC_MONITOR_STREAM;
constexpr int kWindowDeleted = 681;
constexpr float kDefaultFactor = 4.0f;
constexpr int kAutoScaleRedraws = 100;
// How long a replacement waits for the old window's kill notice.
double gReplaceWaitSeconds = 5.0;

// The monitor's whole state. open says that the stream is in use, which can outlast the window
// until its kill notice is handled. window keeps its number after a close, so the next opening
// uses the same one; -1 means none was chosen yet.
struct LocMonitor {
    int open = 0;
    int window = -1;
    int channels = 0;
    int width = 0, height = 0;
    std::vector<std::vector<float>> images;
    float factor = kDefaultFactor;
    int redraws = 0;
    float scale[4] = {0, 0, 1.0f, 0};
    int text_id = 0;
    int restart = 0;
    int last_events = 0;
    // Kill notices still owed by windows this monitor deleted and stopped
    // waiting for; they must not close the window shown now.
    int stale_kills = 0;
};

LocMonitor gLoc;

bool debugging() {
    return iDebugFlag && *iDebugFlag;
}

// Any result but 1 puts the default back, whatever the lookup may have left in value.
float background_factor() {
    float value = kDefaultFactor;
    if (IWGetConfigFloat("K3D_DORVIN_MONITOR_BKG_FACTOR", &value) != 1) value = kDefaultFactor;
    return value;
}

// An id of 0 means that no text is drawn, so calling this twice is harmless.
void remove_text() {
    if (gLoc.text_id > 0) IWGrRmGrID(kStream, gLoc.text_id);
    gLoc.text_id = 0;
}

void free_images() {
    gLoc.images.clear();
    gLoc.images.shrink_to_fit();
}

bool window_shown() {
    return gLoc.window > 0 && IWIsWinExist(gLoc.window) > 0;
}

// Closes the shown window and waits for its kill notice, processing events
// meanwhile; false when the notice did not come in time.
bool replace_shown_window() {
    if (!window_shown()) {
        // Nothing is shown, so no notice will come.
        WMCancelDisplayChange(kStream);
        IMClose(kStream);
        gLoc.open = 0;
        free_images();
        return true;
    }
    // This asks for the deletion but leaves gLoc.open set. vLocMonitorKilled_cb clears it, and it
    // runs from the event processing below, so waiting without WMProcEvent would not end before
    // the deadline.
    vCloseLocMonitorWindow();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(gReplaceWaitSeconds));
    int checks = 0;
    while (gLoc.open && std::chrono::steady_clock::now() < deadline) {
        ++checks;
        // Empties the event queue, stopping as soon as the callback has cleared open; the short
        // sleep below keeps the wait from spinning.
        while (WMProcEvent(0) > 0 && gLoc.open) {
        }
        if (gLoc.open) IWUSleep(1000);
    }
    if (gLoc.open) return false;
    if (debugging())
        std::printf(
            "DorvinRemoveMonitorWindow: Detected Localization Imaging Monitor window closed "
            "after %d checks\n",
            checks);
    return true;
}

}  // namespace

extern "C" {

// Opens the monitor with one zeroed image per channel, replacing a monitor that is still open.
// Returns 0, or -1 when memory or the window cannot be had; by then the old monitor is already
// closed.
int iOpenLocMonitorWindow(int channels, int* wavelengths) {
    LocMonitor& m = gLoc;
    const int width = nx ? *nx : 0, height = ny ? *ny : 0;
    const float pixel = fGetPixelSizeUm();
    // The upper limit is also the size of the waves array filled below.
    channels = std::clamp(channels, 1, LOC_MONITOR_MAX_CHANNELS);

    if (m.open) {
        if (!replace_shown_window()) {
            WMShowWarning("Failed to close existing Localization Imaging Monitor window");
            // The old window's notice may still come: it must not close
            // the window opened now.
            WMCancelDisplayChange(kStream);
            IMClose(kStream);
            m.open = 0;
            ++m.stale_kills;
        }
    }

    // The images are allocated before IMOpen, so running out of memory leaves no new stream to
    // close.
    free_images();
    try {
        m.images.assign(
            size_t(channels),
            std::vector<float>(size_t(std::max(width, 0)) * size_t(std::max(height, 0)), 0.0f));
    } catch (const std::bad_alloc&) {
        free_images();
        WMConfirmError("Unable to allocate memory for Localization Imaging Monitor.");
        return -1;
    }
    m.width = width;
    m.height = height;

    m.factor = background_factor();
    if (m.window == -1) m.window = TalvanNextFreeWindow();
    char name[16];
    std::snprintf(name, sizeof name, "%d", m.window);
    const int rc = IMOpen(kStream, name, "new");
    if (rc != 0) {
        free_images();
        WMConfirmError("Unable to open Localization Imaging Monitor window %d (err=%d).", m.window,
                       rc);
        return -1;
    }
    // Registered once the stream is open. From here on a deletion of the window reaches
    // vLocMonitorKilled_cb.
    WMProcDisplayChange(kStream, vLocMonitorKilled_cb, nullptr);
    m.open = 1;
    m.redraws = 0;
    m.restart = 0;
    m.text_id = 0;
    m.last_events = 0;
    m.channels = channels;
    IMAlDis2(kStream, 1);
    IMAlPrt(0);

    IMCrHdr2(kStream, width, height, 1, channels, 1, 1, 2);
    IMAlCon(kStream, 0);
    IMAlExHdrSize(kStream, 8, 32, channels);
    float waves[LOC_MONITOR_MAX_CHANNELS] = {0};
    for (int c = 0; c < channels; ++c) waves[c] = wavelengths ? float(wavelengths[c]) : 0.0f;
    IMAlWav(kStream, channels, waves);
    IWAlWinSavedFlag(kStream, 1);
    IWAlFilename(kStream, 0, " ");
    IWAppendImageWindowTitle(kStream, "Localization Imaging Progress Monitor");
    IWAlColorMode(kStream, channels == 1 ? 1 : 0);
    IWAlDisSyncMode(kStream, 1);
    IMWrHdr2(kStream, 1);
    IWSetSortedWindowColors(kStream);
    IWAlDisSec(kStream, 0);
    IWClearWin(kStream);
    const float spacing[3] = {pixel, pixel, 1.0f};
    IMAlDel(kStream, spacing);

    // The images are still all zero and offer no range of their own, so the display starts at 0 to
    // 1.
    const float empty_scale[4] = {0, 1.0f, 1.0f, 0};
    // Writes an empty section for each channel, so that channels without a frame yet have
    // something to show.
    for (int c = 0; c < channels; ++c) {
        IMPosnZWT(kStream, 0, c, 0);
        IWAlScl(kStream, c, empty_scale);
        IMWrSec(kStream, m.images[size_t(c)].data());
    }
    IWAlDisSec(kStream, 0);
    IWDisplay(kStream);
    return 0;
}

// Adds one frame's events to its channel's image and, if redraw is set, shows the result. Without
// redraw the counts still build up and appear with the next redraw.
void UpdateLocalizationMonitor(unsigned short* frame, int channel, int redraw, float mean,
                               float sd) {
    LocMonitor& m = gLoc;
    // Read anew for each frame, so a changed setting takes effect without reopening the monitor.
    m.factor = background_factor();
    if (debugging())
        std::printf("UpdateLocalizationMonitor: Using Mean %.3f SD %.3f BkgSigma %.3f\n",
                    double(mean), double(sd), double(m.factor));
    const double start = dElapsedSeconds(0);
    if (!m.open || !window_shown()) return;
    // The second size test matters after vCloseLocMonitorWindow, which frees the images while open
    // and channels keep their values.
    if (channel < 0 || channel >= m.channels || size_t(channel) >= m.images.size()) return;
    // A frame of another camera size than the accumulation images is not
    // read: its rows would not be the images' rows, and it may be shorter.
    if (!nx || !ny || *nx != m.width || *ny != m.height) return;
    std::vector<float>& image = m.images[size_t(channel)];
    // A restart request waits for the next accepted frame. Setting redraws back to 0 also makes
    // the display scale automatic again.
    if (m.restart) {
        std::fill(image.begin(), image.end(), 0.0f);
        m.restart = 0;
        m.redraws = 0;
    }

    int count = 0;
    const double search = dElapsedSeconds(0);
    // A failed search is reported as no events. It stops before the image is changed, so the
    // earlier counts survive.
    if (iAccumulateLocEvents(frame, m.height, m.width, &count, image.data(), m.height, mean, sd,
                             m.factor, m.width) != 0)
        count = 0;
    m.last_events = count;
    if (debugging())
        std::printf("Histogram feature finding took %f seconds\n", dElapsedSeconds(search));

    float maximum = 0;
    for (float v : image) maximum = std::max(maximum, v);

    if (redraw && window_shown()) {
        // The kill callback is cancelled while the section and text are rewritten, and registered
        // again after the display.
        WMCancelDisplayChange(kStream);
        IMAlDis2(kStream, 0);
        IMAlWavMM(kStream, channel, m.factor, maximum);
        // For the first 100 redraws the scale runs from the background factor to the image's
        // maximum. Later ones read the stream's present scale back and apply it again, so it no
        // longer follows the data.
        if (m.redraws < kAutoScaleRedraws) {
            m.scale[0] = m.factor;
            m.scale[1] = maximum;
            m.scale[2] = 1.0f;
            m.scale[3] = 0;
        } else {
            IMRtScl(kStream, channel, m.scale);
        }
        ++m.redraws;
        IWAlScl(kStream, channel, m.scale);
        IMPosnZWT(kStream, 0, channel, 0);
        IMWrSec(kStream, image.data());
        // The previous count has to go first, or the new text would be drawn over it.
        remove_text();
        int x = 0, y = 0, w = 0, h = 0;
        IWRtWinPos(kStream, &x, &y, &w, &h);
        // Room enough: 14 characters of text, up to 11 for an int and the terminator make 26.
        char text[30];
        std::snprintf(text, sizeof text, "Events Found: %d", count);
        const int id = IWGrAddStr(kStream, text, int(std::strlen(text)), 3, 12.0f, float(h - 24));
        m.text_id = id > 0 ? id : 0;
        IMAlDis2(kStream, 1);
        IWDisplay(kStream);
        WMProcDisplayChange(kStream, vLocMonitorKilled_cb, nullptr);
    }
    if (debugging())
        std::printf("Entire Dorvin graphics update took %f seconds\n", dElapsedSeconds(start));
}

// Deletes the window and frees the images, but leaves the stream and the open flag to
// vLocMonitorKilled_cb, which finishes the close when the notice arrives.
void vCloseLocMonitorWindow(void) {
    LocMonitor& m = gLoc;
    if (m.window > 0 && m.open && IWIsWinExist(m.window) > 0) {
        remove_text();
        if (debugging()) std::printf("Closing Localization Monitor window\n");
        IWDeleteWin(kStream, 1);
    }
    free_images();
}

// Completes a close, whether it came from vCloseLocMonitorWindow or from elsewhere. Events other
// than the deletion notice are ignored.
void vLocMonitorKilled_cb(void*, XEvent* event) {
    const int notice = event && event->type == ClientMessage ? event->xclient.data.s[5] : 0;
    if (notice != kWindowDeleted) return;
    LocMonitor& m = gLoc;
    if (m.stale_kills > 0) {
        // The notice of a window replaced before it came: the window shown
        // now stays.
        --m.stale_kills;
        // With no window shown, the notice is taken for the present monitor as well and the close
        // goes on below.
        if (window_shown()) return;
    }
    if (!m.open) return;
    if (debugging()) std::printf("Localization Monitor: Got Win Killed Event\n");
    WMCancelDisplayChange(kStream);
    remove_text();
    // This is the flag replace_shown_window() waits on.
    m.open = 0;
    IMClose(kStream);
    free_images();
}

void vRequestLocMonitorRestart(void) {
    gLoc.restart = 1;
}

void vGetLocMonitorInfo(LocMonitorInfo* info) {
    if (!info) return;
    const LocMonitor& m = gLoc;
    info->open = m.open;
    info->window = m.window;
    info->channels = m.channels;
    info->width = m.width;
    info->height = m.height;
    info->redraws = m.redraws;
    info->last_events = m.last_events;
    info->restart_requested = m.restart;
    info->stale_notices = m.stale_kills;
}

// The pointer stays valid until the images are freed or allocated again, by a close or a new
// opening. A channel without an image gives null.
const float* pfGetLocMonitorImage(int channel) {
    if (channel < 0 || size_t(channel) >= gLoc.images.size()) return nullptr;
    return gLoc.images[size_t(channel)].data();
}

void vSetLocMonitorReplaceWaitForTests(double seconds) {
    gReplaceWaitSeconds = seconds;
}

// Forgets the state without closing the stream or the window.
void vResetLocMonitorForTests(void) {
    gLoc = LocMonitor{};
    gReplaceWaitSeconds = 5.0;
}

}  // extern "C"
