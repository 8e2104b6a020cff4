// The engine's message routine, the K table and the reference list, and the
// record's buffer helpers.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "pk_internal.hpp"
#include "pkengine/pk_models.h"
#include "pkengine/pk_options.h"

namespace pkengine {

// Text beyond 2047 characters is cut off. The result goes on as finished text, so a percent sign
// in it is not read as a format again.
void message(const PKAnalysisOptions* options, int level, const char* format, ...) {
    char text[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    PK_Message(options, text, level);
}

// The old string is freed before the copy is made, so text must not point into it. Null text
// leaves the field null, and so does a failed copy.
void replace_text(char** field, const char* text) {
    std::free(*field);
    *field = text ? strdup(text) : nullptr;
}

namespace {
// Takes the pointer by reference to null it, which lets the release functions run twice over the
// same record.
template <typename T>
void release(T*& p) {
    std::free(p);
    p = nullptr;
}
}  // namespace

void release_run_buffers(PKAnalysisOptions* o) {
    release(o->averagePre);
    release(o->planeA);
    release(o->planeB);
    release(o->planeRead);
    release(o->regionX);
    release(o->regionY);
    // Reset together with the region arrays, so no count is left describing freed points.
    o->regionCount = 0;
    release(o->profileDepth);
    release(o->profileBase);
    release(o->profileAngle);
    release(o->profileMerit);
    release(o->profileRadiusX);
    release(o->profileRadiusY);
    for (int s = 0; s < PK_MAX_SITES; ++s) {
        release(o->siteX[s]);
        release(o->siteY[s]);
    }
    release(o->shiftX);
    release(o->shiftY);
}

void release_names_and_series(PKAnalysisOptions* o) {
    release(o->Input);
    release(o->Output);
    release(o->Log);
    release(o->inputFileName);
    release(o->times);
    release(o->response);
    release(o->responseSigma);
    release(o->photosensorFactor);
    release(o->meanFactor);
    release(o->combinedFactor);
}

}  // namespace pkengine

namespace {

// Writes a new file in the folder of `path` through `write` and renames it
// over `path`: a link at the path is replaced, never followed, and a reader
// never sees half a table.
template <typename Write>
bool replace_file(const char* path, Write write) {
    // The temporary must share the target's folder, because rename does not work across file
    // systems. "k.txt" gives ".", "/k.txt" gives "/" and "/a/b/k.txt" gives "/a/b".
    std::string folder = ".";
    const std::string target = path;
    if (size_t slash = target.rfind('/'); slash != std::string::npos)
        folder = slash == 0 ? "/" : target.substr(0, slash);
    std::string temp = folder + "/.frap_k_table.XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) return false;
    // The mask can only be read by setting it, so it is put back at once. mkstemp creates a file
    // private to its owner; with a mask of 022 the table ends up as 0644, like an ordinarily
    // created file.
    mode_t mask = umask(0);
    umask(mask);
    bool ok = fchmod(fd, 0666 & ~mask) == 0;
    FILE* out = fdopen(fd, "w");
    if (!out) {
        // Without a stream nothing else would close the descriptor.
        close(fd);
        unlink(temp.c_str());
        return false;
    }
    // The calls stand left of the && so that they run whatever ok holds: the stream gets closed
    // even after a failed write.
    ok = write(out) && ok;
    ok = std::fclose(out) == 0 && ok;
    // A failed close counts as a failed write, since buffered lines may reach the disk only then.
    // The old table stays in place unless every step succeeded.
    if (ok && rename(temp.c_str(), path) == 0) return true;
    unlink(temp.c_str());
    return false;
}

}  // namespace

namespace {
// One buffer for the whole process; each new error overwrites the one before and is cut to 1023
// characters.
char last_error[1024];
}  // namespace

extern "C" {

// The pointer leads to the shared buffer itself, so its text changes with the next error or clear.
// It is empty when there is none.
const char* PK_LastError(void) {
    return last_error;
}

void PK_ClearLastError(void) {
    last_error[0] = 0;
}

// The order matters: an error is recorded first, then an automatic run prints and may end the
// process, and only then does Verbose decide on the labelled output.
void PK_Message(const PKAnalysisOptions* o, const char* text, int level) {
    if (!text) text = "";
    // Recorded even with null options or Verbose off, so a quiet caller can still fetch the text
    // through PK_LastError.
    if (level == PK_MSG_ERROR) std::snprintf(last_error, sizeof last_error, "%s", text);
    // An automatic run gets the bare text without a newline, and an error ends the process with
    // status 255, so code after an error message may not run.
    if (o && o->AutoRun) {
        std::fputs(text, stderr);
        std::fflush(stderr);
        if (level == PK_MSG_ERROR) std::exit(255);
    }
    if (!o || !o->Verbose) return;
    // Information goes to standard output, everything else to standard error; any level other than
    // information or error is labelled a warning.
    if (level == PK_MSG_INFO) {
        std::printf("%s\n", text);
        std::fflush(stdout);
        return;
    }
    std::fprintf(stderr, "%s: %s\n", level == PK_MSG_ERROR ? "** Error" : "** Warning", text);
    std::fflush(stderr);
}

// An environment variable that is set but empty counts as unset.
const char* PK_KTablePath(void) {
    const char* path = std::getenv("FRAP_K_TABLE");
    return path && *path ? path : PK_K_TABLE_PATH;
}

int FRAP_iGenK_Table(const PKAnalysisOptions* o, const char* path, double first, double end,
                     double step, double tolerance) {
    // The lower limit on step keeps the table loop from standing still or running backwards.
    if (first < 0 || step < 1e-14 || tolerance < 1e-14 || !path || !*path) {
        std::fputs("FRAP_iGenK_Table: invalid parameters\n", stderr);
        return 1;
    }
    if (o && o->Verbose) std::printf("Generating K table (%s)...\n", path);
    auto write = [&](FILE* out) {
        std::fputs("Remaining_Frac   K\n", out);
        // The end is exclusive: first 0, end 1 and step 0.25 give four rows, the last at 0.75. An
        // end at or below first leaves just the heading.
        for (double f = first; f < end; f += step)
            std::fprintf(out, "%8.5f  %8.5f\n", f, FRAP_KFromFraction(f, tolerance));
        std::fputs("\n", out);
        return std::ferror(out) == 0;
    };
    bool written = false;
    // Building the path strings can throw. Catching it here turns the shortage into the ordinary
    // failure result instead of letting an exception leave a function with C linkage.
    try {
        written = replace_file(path, write);
    } catch (const std::bad_alloc&) {
    }
    if (!written) {
        std::fprintf(stderr, "FRAP_iGenK_Table: unable to open K table file %s\n", path);
        return 1;
    }
    return 0;
}

// A null or empty path prints the list to standard output. The result is 1 only when the file
// cannot be opened.
int PK_WriteRefList(const PKAnalysisOptions*, const char* path) {
    FILE* out = stdout;
    if (path && *path) {
        out = std::fopen(path, "w");
        if (!out) return 1;
    }
    static const char* const kLines[] = {
        "FRAP and Photoactivation Reference List:\n",
        " Axelrod D, Koppel DE, Schlessinger J, Elson E, Webb WW.\n",
        "   Mobility measurements by analysis of fluorescence photobleaching recovery kinetics.\n",
        "   Biophysical Journal: 16 1976, 1055-1069.\n\n",
        " Golan DE, Veatch W.\n",
        "   Proceedings National Academy of Sciences: 77 1980, 2537-2541.\n\n",
        " Hwang J, Golan DE.\n",
        "   Characterization of microscopic laser beams by 2-D scanning of fluorescence "
        "emission.\n",
        "   Applied Optics: 27 1988, 4414-4422.\n\n",
        " Smith BA, Golan DE, Pober JS.\n",
        "   Class I major histocompatibility complex proteins diffuse isotropically\n",
        "   in immune interferon activated endothelial cells despite anisotropic cell \n",
        "   shape and cytoskeletal organization:  \n",
        "   Application of fluorescence photobleaching recovery with an elliptical beam.\n",
        "   Proceedings National Academy of Sciences: 85 1988, 1844-1848.\n\n",
        " Tsuji A, Ohnishi S.\n",
        "   Restriction of the lateral motion of band 3 in the erythrocyte membrane \n",
        "   by the cytoskeletal network: dependence on spectrin association state.\n",
        "   Biochemistry: 25 1986, 6133-6139.\n\n",
        " Yguerabide J, Schmidt JA, Yguerabide EE.\n",
        "   Lateral mobility in membranes as detected by fluorescence recovery after "
        "photobleaching.\n",
        "   Biophysical Journal: 40 1982, 69-75.\n\n",
    };
    for (const char* line : kLines) std::fputs(line, out);
    // Standard output belongs to the whole process, so it is flushed and left open.
    if (out != stdout)
        std::fclose(out);
    else
        std::fflush(stdout);
    return 0;
}

}  // extern "C"
