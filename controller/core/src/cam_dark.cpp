// The dark measurement words: CAM_MEASUREDC fits the dark signal against
// exposure per binning level (rate, gain, temperature, hot pixels) into the
// dark-current table and its record file; CAM_STABILITY samples the bias of
// the shortest exposure over a period into the stability record.

#include "mc770/cam_dark.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mc770/cam.h"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/lvcam.h"

namespace {

// Five mebibytes, 5 * 1024 * 1024. A stability record larger than this is copied aside before new
// lines are appended.
constexpr long kStabilityCopyBytes = 5242880;

// A dark-current run that stopped before it measured keeps its message.
std::string g_stopped;

// Stores the message as well as printing it, because CAM_iMeasureDCCommand looks at g_stopped, not
// at the return value, to decide what to reply.
void stop_with(const char* message) {
    g_stopped = message;
    UTL_iPrintError("%s", message);
}

std::string log_file(const char* name) {
    char path[512];
    // The path is put together with backslashes and then passed through UTL_sMapPath, so callers
    // must open the returned path and not build their own.
    std::snprintf(path, sizeof path, "%s\\%s\\%s", CFG_GetSwRoot(), "log", name);
    return UTL_sMapPath(path);
}

void write_separator(FILE* f) {
    std::time_t now = std::time(nullptr);
    // The text from ctime already ends in a newline, so the one in the format leaves an empty line
    // after the date.
    std::fprintf(f, "---------------------------------------------------------------------\n%s\n",
                 std::ctime(&now));
}

// The first camera's section has no number: camera 1 gives "Camera", camera 2 gives "Camera 2".
void section_of(int camera, char* out, size_t size) {
    if (camera == 1)
        std::snprintf(out, size, "Camera");
    else
        std::snprintf(out, size, "%s %d", "Camera", camera);
}

// The measurements change the camera's geometry but not the geometry in the table, so the table
// entry serves as the saved state to return to.
void restore(int camera) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    LVCamDrvConfig(camera, &CAM_Table.frameHandle, c.readoutSizeX, c.readoutSizeY, c.skipColumns,
                   c.skipRows, c.hwBinX, c.hwBinY, c.roiLocation,
                   static_cast<float>(c.exposureSeconds));
}

// Sends a temporary geometry with the same binning b on both axes. It must not be written to the
// table, or restore would have nothing to go back to.
bool configure(int camera, int columns, int rows, int b, float exposure) {
    CameraEntry& c = CAM_Table.camera[camera - 1];
    if (LVCamDrvConfig(camera, &CAM_Table.frameHandle, columns, rows, c.skipColumns, c.skipRows, b,
                       b, c.roiLocation, exposure) == 0)
        return true;
    UTL_iPrintError("Error configuring camera.\n");
    return false;
}

// A dark frame of `exposure` read into `buffer`; false after its message.
bool dark_frame(int camera, float exposure, uint16_t* buffer, double pause = 0) {
    // The exposure must succeed before the read-out is tried. The buffer has to hold the frame
    // size set by the last configure, since no size is passed here.
    if (LVCamDrvDark(camera, &CAM_Table.frameHandle, exposure, 2) != 0) {
        UTL_iPrintError("Error collecting dark current image(s)...\n");
        return false;
    }
    if (pause > 0) UTL_iSleepSeconds(pause);
    float maximum = 0, minimum = 0, mean = 0;
    if (LVCamDrvRead(camera, &CAM_Table.frameHandle, buffer, &maximum, &minimum, &mean, nullptr,
                     nullptr, nullptr, 0.0f, 0.0f, 0, nullptr, 0, 0,
                     CAM_Table.camera[camera - 1].readoutTransform, nullptr, nullptr) != 0) {
        UTL_iPrintError("Error reading dark current image(s)...\n");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

// Works in two passes over the frame as one flat array: the first finds the mean of the regular
// pixels, the second their spread around it. The first and last pixel have only one neighbour and
// are left out. At a row's end the neighbour is the first pixel of the next row.
DarkStatistics CAM_sDarkStatistics(const uint16_t* pixels, long n) {
    DarkStatistics s{};
    // Fewer than three pixels leave none with two neighbours; the result is all zeros.
    if (n < 3) return s;
    double sum = 0;
    long count = 0;
    auto regular = [&](long i) {
        const int v = pixels[i];
        // A pixel is regular if it is less than 50 above both neighbours. In 100, 180, 100 the
        // middle one is hot, in 100, 140, 100 it is not. The differences are signed ints, so a
        // pixel darker than its neighbours counts as regular.
        return v - pixels[i - 1] < 50 && v - pixels[i + 1] < 50;
    };
    for (long i = 1; i <= n - 2; ++i) {
        // Taken before the test, so the maximum includes hot pixels while the mean does not.
        s.maximum = std::max(s.maximum, static_cast<double>(pixels[i]));
        if (regular(i)) sum += pixels[i], ++count;
    }
    // Of the n - 2 pixels examined, those not counted as regular are hot: n = 1000 with 995
    // regular gives 3.
    s.hotPixels = n - count - 2;
    // Without a regular pixel there is nothing to divide by; the maximum and the hot count are
    // still returned.
    if (count == 0) return s;
    s.mean = sum / count;
    double ss = 0, sa = 0;
    for (long i = 1; i <= n - 2; ++i) {
        if (!regular(i)) continue;
        const double d = pixels[i] - s.mean;
        ss += d * d;
        sa += std::fabs(d);
    }
    // Dividing by count - 1 gives the sample deviation, which a single pixel does not have, hence
    // 0. The mean absolute deviation below divides by count.
    s.sd = count > 1 ? std::sqrt(ss / (count - 1)) : 0.0;
    s.mad = sa / count;
    return s;
}

// For each binning level, takes ten dark frames from the shortest exposure up to 8 s, fits the
// mean signal against time and stores the slope in the table. The rates are written level by
// level, so a run that stops midway keeps those already measured.
int CAM_iMeasureDC(int camera, int levels, int save) {
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    g_stopped.clear();
    // The upper limit protects dcRate, which is indexed by b - 1 below.
    if (levels > CAM_MAX_BINNING || !r) {
        stop_with("Invalid number of binning levels.\n");
        restore(camera);
        return 1;
    }
    // std::max keeps a reported maximum binning of 0 from becoming a division by zero or a binning
    // of 0.
    if (!configure(camera, (r->maxUsableCols - c.skipColumns) / std::max(1, r->maxBinX),
                   (r->maxUsableRows - c.skipRows) / std::max(1, r->maxBinY),
                   std::max(1, r->maxBinX), 0.01f)) {
        g_stopped = "Error configuring camera.\n";
        restore(camera);
        return 1;
    }
    std::vector<uint16_t> buffer;
    try {
        // Sized for the full unbinned sensor, so one buffer serves all levels: binning 2 on
        // 1000x1000 pixels fills only 500x500 of it.
        buffer.resize(static_cast<size_t>(r->maxUsableCols) * r->maxUsableRows);
    } catch (...) {
        stop_with("Unable to allocate memory for DC measurement.\n");
        return 1;
    }
    float t = 0, longest = 0;
    LVCamDrvGetMinMaxExpTime(camera, &t, &longest);
    float e[10];
    // Ten evenly spaced exposures. With t = 0.1 the step is 7.9 / 9, about 0.88 s, from e[0] = 0.1
    // to e[9] = 8.0.
    for (int k = 0; k < 10; ++k) e[k] = t + static_cast<float>(k) * (8.0f - t) / 9.0f;
    FILE* record = UTL_pOpenAppend(log_file("dc_rate_record.txt"));
    if (!record)
        UTL_iPrintError("CAM_iMeasureDC: Could not open log file, logging disabled.\n");
    else
        write_separator(record);
    // Once the record may be open, returns go through here so that the camera gets its own
    // configuration back and the file is closed.
    auto finish = [&](int result) {
        restore(camera);
        if (record) std::fclose(record);
        return result;
    };
    // These two frames are taken and dropped; the next frames overwrite the buffer before any
    // statistics are made.
    for (int k = 0; k < 2; ++k)
        if (!dark_frame(camera, t, buffer.data())) return finish(1);
    for (int b = 1; b <= levels; ++b) {
        // Integer division drops the columns that do not fill a whole bin: 1025 columns at binning
        // 2 give 512.
        const int columns = (r->maxUsableCols - c.skipColumns) / b;
        const int rows = (r->maxUsableRows - c.skipRows) / b;
        if (!configure(camera, columns, rows, b, t)) return finish(1);
        const long n = static_cast<long>(columns) * rows;
        float temperature = 0;
        LVCamDrvGetTemp(camera, &temperature);
        float mean[10], sd[10], maxi[10];
        long hot = 0;
        for (int k = 0; k < 10; ++k) {
            // Up to 8 s a frame, ten frames a level: the client may end it between frames.
            if (COM_iCheckAbort()) {
                stop_with("CAM_MEASUREDC: measurement aborted.\n");
                return finish(1);
            }
            if (!dark_frame(camera, e[k], buffer.data())) return finish(1);
            const DarkStatistics s = CAM_sDarkStatistics(buffer.data(), n);
            mean[k] = static_cast<float>(s.mean);
            sd[k] = static_cast<float>(s.sd);
            maxi[k] = static_cast<float>(s.maximum);
            // The first exposure is the baseline, so k = 0 is skipped. Requiring more noise than
            // the baseline keeps the divisor, a difference of variances, above zero. A mean rise
            // of 20 with a variance rise of 10 at binning 2 prints 20 * 4 / 10 = 8.
            if (k > 0 && sd[k] > sd[0])
                UTL_iPrintMessage("Bin %d, Exp %.2f: %.2fe- (Avg=%.2f +/- %.2f, Avg diff=%.2f)\n",
                                  b, e[k],
                                  ((mean[k] - mean[0]) * static_cast<float>(b * b)) /
                                      (sd[k] * sd[k] - sd[0] * sd[0]),
                                  mean[k], sd[k], s.mad);
            // The longest exposure supplies the hot pixel count for the record.
            if (k == 9) hot = s.hotPixels;
        }
        double x[10], y[10];
        // Here x holds the signal and y the exposure times, and the call passes y first. The slope
        // is used below as signal per second, so swapping the two arrays would invert the rate.
        for (int k = 0; k < 10; ++k) x[k] = mean[k], y[k] = e[k];
        double slope = 0, intercept = 0, corr = 0;
        // A reference into the table, cleared first so that a failed fit leaves 0 and not the rate
        // of an earlier run.
        float& rate = CAM_Table.camera[camera - 1].dcRate[b - 1];
        rate = 0;
        if (UTL_iLinearRegression(y, x, 10, &slope, &intercept, &corr) == 0)
            rate = static_cast<float>(slope);
        float gain = 0;
        // Rate times the longest exposure is the dark signal gained. With 8 s, a rate of 2,
        // binning 1 and variances of 20 and 12 the gain is 16 / 8 = 2. It stays 0 if the noise did
        // not grow.
        if (sd[9] > sd[0])
            gain = e[9] * rate * static_cast<float>(b * b) / (sd[9] * sd[9] - sd[0] * sd[0]);
        if (record) {
            char part[256];
            std::string text = "\nBin Slope Intercept R     Gain   Temp Hot_Pix\n";
            std::snprintf(part, sizeof part, "%d %7.4f %7.2f %7.5f %5.2f %6.2f %4d\n\n", b,
                          static_cast<double>(rate), intercept, corr, static_cast<double>(gain),
                          static_cast<double>(temperature), static_cast<int>(hot));
            text += part;
            text += "\nNum Exp Bias BiasSD MaxInten\n";
            for (int k = 0; k < 10; ++k) {
                std::snprintf(part, sizeof part, "%d %6.3f %7.2f %6.4f %6.0f\n", k + 1,
                              static_cast<double>(e[k]), static_cast<double>(mean[k]),
                              static_cast<double>(sd[k]), static_cast<double>(maxi[k]));
                text += part;
            }
            std::fputs(text.c_str(), record);
            UTL_iPrintMessage("%s", text.c_str());
        }
    }
    char ini[512];
    // Reached only when all levels are complete, so a stopped run does not alter the configuration
    // file.
    if (CFG_iCheckConfigFile(ini) == 0 && save) {
        std::string list;
        char value[64];
        for (int b = 1; b <= levels; ++b) {
            // Each value carries its own leading space, so the list begins with one, as does the
            // list in the command's reply.
            std::snprintf(value, sizeof value, " %f",
                          static_cast<double>(CAM_iGetDcRate(camera, b)));
            list += value;
        }
        char section[32];
        section_of(camera, section, sizeof section);
        if (CFG_iWriteField(ini, section, "DC Rate", list.c_str(), 1, 1, 0, 0) != 0)
            UTL_iPrintError("Unable to modify camera %d DC.\n", camera);
    }
    return finish(0);
}

// Copies a file larger than `limit` to the same name with ".prev" added and leaves the original in
// place. Returns 1 when copied, 0 when there was nothing to do and -1 when the copy failed.
int CAM_iCopyAside(const char* path, long limit) {
    struct stat st {};
    // A link is neither followed nor copied.
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= limit) return 0;
    // O_NOFOLLOW repeats the link rule at the moment of opening, in case the path was changed
    // after lstat.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE* in = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    // If fdopen fails the descriptor is still ours to close; if it succeeds, fclose closes both.
    if (!in && fd >= 0) ::close(fd);
    UTL_WholeFile out;
    bool ok = in && out.open(std::string(path) + ".prev");
    char block[65536];
    for (size_t got; ok && (got = std::fread(block, 1, sizeof block, in)) > 0;)
        ok = std::fwrite(block, 1, got, out.stream()) == got;
    // fread returns 0 at the end of the file and on an error alike, so the error must be asked for
    // separately before the copy is committed.
    if (in && std::ferror(in)) ok = false;
    if (in) std::fclose(in);
    return ok && out.commit() ? 1 : -1;
}

// Repeats the shortest dark exposure, unbinned, until the period is over and writes one line of
// statistics per frame. A missing record file does not stop the run; the lines are still printed.
int CAM_iMeasureBiasStability(int camera, double duration, double delay) {
    const LVCamDrvInfo* r = CAM_Table.camera[camera - 1].cameraInfo;
    const CameraEntry& c = CAM_Table.camera[camera - 1];
    if (!r) return 1;
    const int columns = r->maxUsableCols - c.skipColumns, rows = r->maxUsableRows - c.skipRows;
    const long n = static_cast<long>(columns) * rows;
    std::vector<uint16_t> buffer;
    try {
        // At least one element, so an empty area still gives a valid buffer.
        buffer.resize(static_cast<size_t>(std::max(n, 1L)));
    } catch (...) {
        UTL_iPrintError("Unable to allocate memory for bias stability test.\n");
        return 1;
    }
    float t = 0, longest = 0;
    LVCamDrvGetMinMaxExpTime(camera, &t, &longest);
    if (!configure(camera, columns, rows, 1, t)) {
        restore(camera);
        return 1;
    }
    const std::string path = log_file("bias_stability_record.txt");
    // Has to run before the record is opened for appending, so that the copy ends with the
    // previous run. A failed copy does not stop the measurement.
    CAM_iCopyAside(path.c_str(), kStabilityCopyBytes);
    FILE* record = UTL_pOpenAppend(path);
    if (!record)
        UTL_iPrintError("CAM_iMeasureBiasStability: Could not open log file, logging disabled.\n");
    else
        write_separator(record);
    auto finish = [&](int result) {
        restore(camera);
        if (record) std::fclose(record);
        return result;
    };
    // Two frames with a pause before read-out come first and are not evaluated. The clock starts
    // after them, so they do not shorten the period.
    for (int k = 0; k < 2; ++k)
        if (!dark_frame(camera, t, buffer.data(), 0.3)) return finish(1);
    const double s0 = UTL_dElapsedSeconds(0);
    // The time is tested before each sample, so one that has begun is finished even past the end,
    // and a duration of 0 takes none. With 600 s and a delay of 10 s there are at most 60 samples,
    // fewer as exposure and read-out add time.
    for (int i = 1; UTL_dElapsedSeconds(0) - s0 < duration; ++i) {
        float temperature = 0;
        LVCamDrvGetTemp(camera, &temperature);
        if (!dark_frame(camera, t, buffer.data())) return finish(1);
        const DarkStatistics s = CAM_sDarkStatistics(buffer.data(), n);
        char line[160];
        std::snprintf(line, sizeof line, "%6d  %7.2f  %6.2f  %8.2f  %8.3f  %8.3f  %6d\n", i,
                      UTL_dElapsedSeconds(0) - s0, static_cast<double>(temperature), s.mean, s.sd,
                      s.mad, static_cast<int>(s.hotPixels));
        UTL_iPrintMessage("%s", line);
        if (record) {
            std::fputs(line, record);
            // Flushing after each line keeps the samples so far in the file if the program ends
            // during a long run.
            std::fflush(record);
        }
        // An abort during the delay ends the loop like the end of the period: the record is closed
        // and the result is still 0.
        if (UTL_iSleepOrAbort(delay)) break;
    }
    return finish(0);
}

namespace {

// Checks that the argument is present, readable, in range and names a camera with a type, in that
// order, because each test relies on the one before. On failure the reply is already filled and
// *camera is unchanged.
bool camera_available(const char* word, const char* usage, int* camera) {
    if (COM_Command.argCount < 1) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", usage);
        UTL_iPrintError("%s", usage);
        return false;
    }
    int n = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &n, nullptr, nullptr, 1) != 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SNYTAX ERROR: provide a camera number for the %s command.\n", word);
        return false;
    }
    if (n < 1 || n > CAM_Table.cameraCount) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s: invalid camera number.\n", word);
        return false;
    }
    if (CAM_Table.camera[n - 1].cameraType == 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s: camera %d not available.\n", word,
                      n);
        UTL_iPrintError("%s", COM_Reply.text);
        return false;
    }
    *camera = n;
    return true;
}

}  // namespace

int CAM_iMeasureDCCommand() {
    int camera = 0;
    if (!camera_available("CAM_MEASUREDC",
                          "SYNTAX ERROR: use \"CAM_MEASUREDC, m,num_binning_levels,save_flag\"\n",
                          &camera))
        return 0;
    // Defaults are three levels and no saving. The save flag is read only if the number of levels
    // could be read.
    int levels = 3, save = 0;
    if (COM_iGetArgument(&COM_Command, 1, 1, &levels, nullptr, nullptr, 1) == 0)
        COM_iGetArgument(&COM_Command, 2, 1, &save, nullptr, nullptr, 0);
    UTL_iPrintMessage("Measuring camera %d DC (up to %dx%d binning)...\n", camera, levels, levels);
    CAM_iMeasureDC(camera, levels, save);
    std::string list;
    char value[64];
    // The measurement refuses too many levels, but this loop still runs afterwards, so it needs
    // its own limit. int{} gives std::min two arguments of the same type.
    for (int b = 1; b <= std::min(levels, int{CAM_MAX_BINNING}); ++b) {
        std::snprintf(value, sizeof value, " %f", static_cast<double>(CAM_iGetDcRate(camera, b)));
        list += value;
    }
    UTL_iPrintMessage("DC Measurements: %s\n", list.c_str());
    COM_iQueueEvent(620, 5, "Measured camera DC.", 0);
    // A stored message means the run stopped before it was complete; it replaces the list in the
    // reply, and the status is not set to 0.
    if (!g_stopped.empty()) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", g_stopped.c_str());
        return 0;
    }
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", list.c_str());
    return 0;
}

int CAM_iStabilityCommand() {
    int camera = 0;
    if (!camera_available("CAM_STABILITY",
                          "SYNTAX ERROR: use \"CAM_STABILITY, m, duration, delay\"\n", &camera))
        return 0;
    double duration = 600.0, delay = 10.0;
    // The delay is read only when the duration was; otherwise both defaults, 600 s and 10 s,
    // apply.
    if (COM_iGetRangeArgument(&COM_Command, 1, &duration, 1) == 0)
        COM_iGetRangeArgument(&COM_Command, 2, &delay, 1);
    if (!CAM_iCheckRange("CAM_STABILITY", "duration", duration, 0, UTL_MAX_COMMAND_SECONDS) ||
        !CAM_iCheckRange("CAM_STABILITY", "delay", delay, 0, UTL_MAX_COMMAND_SECONDS))
        return 0;
    UTL_iPrintMessage("Measuring camera %d stability (%.2f/%.2f secs)...\n", camera, duration,
                      delay);
    CAM_iMeasureBiasStability(camera, duration, delay);
    COM_Reply.status = 0;
    // The reply carries no data: the samples are in the record file and the printed messages.
    COM_Reply.text[0] = '\0';
    return 0;
}

}  // extern "C"
