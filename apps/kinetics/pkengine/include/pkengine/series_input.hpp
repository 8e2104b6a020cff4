#pragma once
// The first steps of both engines' image preparation: opening the input
// series, the name it is reported by, and the checks of its shape against
// the analysed section and wavelength. They work on either engine's record,
// filling its fields of the same names, and report through
// say(level, text) with the PK_MSG_* levels.

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "imwin/imfile.h"
#include "imwin/window_interface.h"
#include "pkengine/image_support.hpp"
#include "pkengine/pk_options.h"

namespace pkengine {

template <typename Say>
void say_format(Say& say, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
template <typename Say>
void say_format(Say& say, int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    say(level, text);
}

// Opens `name` read-only as the record's input stream with conversion on,
// and reads its pixel spacing, plane size, counts and sequence; false after
// the error when it does not open, when the file does not hold the data its
// header claims, or when a plane or the time count is no size the engines
// can hold (at least one pixel and one time point, at most 2^31 - 1 pixels).
template <typename Record, typename Say>
bool open_series(Record* o, const char* name, int* panels, Say say) {
    const int in = o->inputStream;
    if (IMOpen(in, name, "ro") != 0) {
        say_format(say, PK_MSG_ERROR, "Unable to open input file (%s).\n", name);
        return false;
    }
    o->inputOpen = 1;
    IMAlCon(in, 1);
    float spacing[3] = {1, 1, 1};
    IMRtDel(in, spacing);
    o->dx = spacing[0];
    o->dy = spacing[1];
    o->dz = spacing[2];
    *panels = 1;
    IMRtXY(in, &o->nx, &o->ny);
    IMRtZWTP(in, &o->nz, &o->nw, &o->nt, panels, &o->sequence);
    if (int rc = IMCheckDataSize(in)) {
        say_format(say, PK_MSG_ERROR, "Unable to read input file (%s).\n%s\n", name,
                   IMRtErrText(rc));
        return false;
    }
    if (o->nx < 1 || o->ny < 1 || o->nt < 1 ||
        static_cast<long long>(o->nx) * o->ny > std::numeric_limits<int>::max()) {
        say_format(say, PK_MSG_ERROR,
                   "Invalid image size (%d x %d pixels, %d time points) in %s.\n", o->nx, o->ny,
                   o->nt, name);
        return false;
    }
    return true;
}

// The reported input name: `name`, or the file name of the window the
// input opened as (an info message when that cannot be read).
template <typename Record, typename Say>
void take_input_name(Record* o, const char* name, Say say) {
    std::free(o->inputFileName);
    o->inputFileName = name ? strdup(name) : nullptr;
    const int in = o->inputStream;
    if (!is_window(in)) return;
    char file[256] = {};
    if (IWRtFilename(in, 0, file) == 1) {
        file[sizeof file - 1] = 0;
        std::free(o->inputFileName);
        o->inputFileName = strdup(file);
    } else {
        say_format(say, PK_MSG_INFO, "Error determining input file name from stream=%d, input=%s\n",
                   in, name);
    }
}

// The pixel sizes, the section and the wavelength against the series;
// false after the error.
template <typename Record, typename Say>
bool check_series(const Record* o, Say say) {
    // A spacing that is not finite is refused with the small ones.
    if (!(o->dx >= 1e-8 && o->dx <= std::numeric_limits<float>::max()) ||
        !(o->dy >= 1e-8 && o->dy <= std::numeric_limits<float>::max())) {
        say_format(say, PK_MSG_ERROR, "Invalid pixel sizes (%f,%f)\n", double(o->dx),
                   double(o->dy));
        return false;
    }
    if (o->Z < 0 || o->Z > o->nz - 1) {
        say_format(say, PK_MSG_ERROR, "Invalid Z number (requested=%d, max=%d)\n", o->Z, o->nz - 1);
        return false;
    }
    if (o->W < 0 || o->W > o->nw - 1) {
        say_format(say, PK_MSG_ERROR, "Invalid wave number (requested=%d, max=%d)\n", o->W,
                   o->nw - 1);
        return false;
    }
    return true;
}

// Splits the series at the event by its time stamps (header value 1 of each
// time point less `t0`; below -0.0001 before the event) into the record's
// pre- and post-event counts, with the times when `times` is given, and
// reads the photosensor values (value 0) into `photosensor`, leaving an
// invalid one (unreadable, below 0.0001 or not finite) alone with a warning. False after
// the error for a stamp that cannot be read.
template <typename Record, typename Say>
bool split_at_event(Record* o, double t0, double* times, std::vector<double>& photosensor,
                    Say say) {
    const int in = o->inputStream;
    o->preCount = o->postCount = 0;
    for (int t = 0; t < o->nt; ++t) {
        double stamp = 0;
        if (int rc = IMRtExHdrValueZWT(in, o->Z, o->W, t, 1, &stamp)) {
            say_format(say, PK_MSG_ERROR, "Invalid time stamp (time num=%d, status=%d)\n", t + 1,
                       rc);
            return false;
        }
        if (times) times[t] = stamp - t0;
        if (stamp - t0 < -0.0001)
            ++o->preCount;
        else
            ++o->postCount;
        double value = 0;
        const int rc = IMRtExHdrValueZWT(in, o->Z, o->W, t, 0, &value);
        if (rc || !(value >= 0.0001 && std::isfinite(value)))
            say_format(say, PK_MSG_WARNING, "Invalid photosensor value (%f, status=%d)\n", value,
                       rc);
        else
            photosensor[size_t(t)] = value;
    }
    return true;
}

}  // namespace pkengine
