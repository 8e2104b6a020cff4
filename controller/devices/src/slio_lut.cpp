// Focus sweeps into sweep files, the look-up table read from them, the
// look-up move and the timed sample series.

#include <sys/types.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "mc770/coord.h"
#include "mc770/motor.h"
#include "mc770/slio.h"
#include "slio_internal.hpp"

namespace {

using namespace slio;

// Records window values against Z in sweep files, reads them back as a look-up table, and uses
// that table to bring the focus to a stored set point. SLIO_ZSweepCommand writes a file and loads
// it, and SLIO_ReadSweepCommand loads an earlier one with optional smoothing. SLIO_LutMoveCommand
// needs a loaded table and a set point, and repeats a cycle of sampling, estimating Z from the
// table and moving. The table and its weights are shared by these functions, so loading a sweep
// changes what the next move is compared with.
constexpr const char* kSweepFolder = "c:/mc770_lv/data/slio";
// Every trace sample of the last sweep or sample series, beside the sweeps.
constexpr const char* kRawSweepFile = "c:/mc770_lv/data/slio/rawSweep.csv";
// The most steps one sweep takes: 0.05 um over a focus travel of 1 mm.
constexpr int kMaxSweepSteps = 20000;

// Rows stay in the order of the file. Loading a sweep replaces them all.
std::vector<LutEntry> g_table;
// One factor per table row, built up by SLIO_LutTrack over the samples of one move.
std::vector<double> g_weights;

bool ends_with_nocase(const std::string& s, const std::string& suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) !=
            std::tolower(static_cast<unsigned char>(suffix[i])))
            return false;
    return true;
}

// The dot product is divided by both lengths, so only the pattern across the windows counts and
// not the brightness: a vector and its double give 1. A zero vector gives 0 and avoids a division
// by 0.
double correlation(const WindowVector& a, const WindowVector& b) {
    double d = std::sqrt(b.dot(b) * a.dot(a));
    return d > 0 ? a.dot(b) / d : 0.0;
}

// Reads a field whole as a decimal number (blanks around it allowed).
bool read_number(const std::string& field, double* value) {
    const char* s = field.c_str();
    char* end = nullptr;
    *value = std::strtod(s, &end);
    if (end == s) return false;
    while (*end == ' ' || *end == '\t') ++end;
    return *end == '\0';
}

// Refuses an id that would leave the sweep folder; the error reply is printed.
bool check_id(const std::string& id) {
    if (SLIO_bValidSweepId(id)) return true;
    fail_printed("SLIO: %s is not a valid sweep id.\n", id.c_str());
    return false;
}

void write_raw_line(FILE* out, double first, const std::vector<std::uint16_t>& samples) {
    std::fprintf(out, "%g", first);
    for (std::uint16_t s : samples) std::fprintf(out, ",%u", static_cast<unsigned>(s));
    std::fprintf(out, "\n");
    // Flushed after each line, so that a long sweep does not hold its rows in the stream's buffer.
    std::fflush(out);
}

// A leading number and one value per window is the layout that SLIO_ParseSweep accepts, so the two
// must be changed together.
void write_sweep_line(FILE* out, double first, const WindowVector& v) {
    std::fprintf(out, "%g", first);
    for (int i = 0; i < kWindows; ++i) std::fprintf(out, ",%g", v[i]);
    std::fprintf(out, "\n");
    std::fflush(out);
}

void print_vector(const char* label, const WindowVector& v) {
    std::string text = " " + std::string(label) + " = (";
    char number[64];
    for (int i = 0; i < kWindows; ++i) {
        std::snprintf(number, sizeof number, "%f,", v[i]);
        text += number;
    }
    UTL_iPrintMessage("%s)\n", text.c_str());
}

// Blanks go first, since they may surround the '~' marks: " ~512~" followed by a carriage return
// becomes "512".
std::string trim_adc(const std::string& reply) {
    size_t a = 0, b = reply.size();
    while (a < b && std::isspace(static_cast<unsigned char>(reply[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(reply[b - 1]))) --b;
    while (a < b && reply[a] == '~') ++a;
    while (b > a && reply[b - 1] == '~') --b;
    return reply.substr(a, b - a);
}

double to_stage_distance(double total) {
    const MotorList& x = IN_Hardware.xList;
    double xpos = x.count > 0 && x.motors[0] ? x.motors[0]->position : 0.0;
    double sx = 0, sy = 0, sz = 0;
    QS_iConvertVirtualToStage(-4, xpos, 0.0, total, &sx, &sy, &sz, 0);
    return sz;
}

}  // namespace

namespace slio {
void reset_lookup() {
    g_table.clear();
    g_weights.clear();
}
}  // namespace slio

const std::vector<LutEntry>& SLIO_LookupTable() {
    return g_table;
}

// The id becomes part of a file path, so separators, drive colons and ".." are refused. A name
// such as "a..b" is refused as well.
bool SLIO_bValidSweepId(const std::string& id) {
    return id.find_first_of("/\\:") == std::string::npos && id.find("..") == std::string::npos;
}

std::string SLIO_SweepFolder() {
    // The parent folder is created first, as the sweep folder lies in it.
    if (!UTL_iFileExists(kSweepFolder)) {
        UTL_iCreateFolder("c:/mc770_lv/data");
        UTL_iCreateFolder(kSweepFolder);
    }
    return kSweepFolder;
}

std::string SLIO_SweepPath(const std::string& id) {
    std::string path = SLIO_SweepFolder() + "/" + id;
    // "scan1" becomes "scan1W.csv", while an id that already ends in "W.csv", in either case, is
    // used as it is.
    if (!ends_with_nocase(id, "W.csv")) path += "W.csv";
    return path;
}

// Reads rows until the first line that is not exactly 11 numbers and keeps those before it. A
// width above 2 then replaces the windows of each row by a moving average over that many rows,
// leaving the Z values alone.
std::vector<LutEntry> SLIO_ParseSweep(const std::string& text, int width) {
    std::vector<LutEntry> table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // getline removes only the line feed, so the carriage return of a CRLF file is taken off
        // here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, ',')) fields.push_back(field);
        // Splitting with getline does not yield the empty field after a trailing comma. Adding it
        // makes such a line count as having one more field, so ten numbers and a comma are refused
        // as not numeric.
        if (!line.empty() && line.back() == ',') fields.emplace_back();
        if (fields.size() != 11) break;
        LutEntry entry{};
        bool ok = read_number(fields[0], &entry.z);
        for (int i = 0; i < kWindows && ok; ++i) ok = read_number(fields[1 + i], &entry.v[i]);
        if (!ok) break;
        table.push_back(entry);
    }
    const int n = static_cast<int>(table.size());
    if (width > 2 && n >= 2) {
        // The averages are taken from a copy, since rows already smoothed would otherwise enter
        // the sums of the rows after them.
        const std::vector<LutEntry> read = table;
        const int h = width / 2;
        // With width 5, row k averages rows k - 2 to k + 2; with width 4, rows k - 1 to k + 2.
        // Rows too near either end for a full span keep their own values, and a width above n
        // changes nothing.
        for (int k = width - 1 - h; k <= n - 1 - h; ++k) {
            WindowVector sum;
            for (int j = k + h - width + 1; j <= k + h; ++j) sum += read[j].v;
            table[k].v = sum / width;
        }
    }
    return table;
}

void SLIO_ReadSweep(const std::string& id, int width) {
    std::ifstream in(UTL_sMapPath(SLIO_SweepPath(id)));
    // Cleared before the file is tested, so a file that cannot be read leaves an empty table and
    // not the previous sweep.
    g_table.clear();
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    g_table = SLIO_ParseSweep(text.str(), width);
}

// *out is left as it was when the table is empty or no row lies within 1000 of z. The first of two
// equally near rows is kept.
void SLIO_NearestLutEntry(double z, WindowVector* out) {
    double nearest = 1000.0;
    for (const LutEntry& e : g_table) {
        double d = std::fabs(e.z - z);
        if (d < nearest) {
            nearest = d;
            *out = e.v;
        }
    }
}

// Finds the row whose window pattern correlates best with the measurement. An empty table gives -1
// and a Z of 0. With >=, the last of several equal rows is chosen.
double SLIO_LutLookup(const WindowVector& measured, double* z) {
    double best = -1.0;
    *z = 0.0;
    for (const LutEntry& e : g_table) {
        double r = correlation(measured, e.v);
        if (r >= best) {
            best = r;
            *z = e.z;
        }
    }
    return best;
}

// Treats each row's Z as a possible starting position and asks how well the measurement fits after
// the known displacement. On entry *displacement is the distance moved since the start, on return
// the estimated present Z. After a move of 5, the row at 10 is judged by the row nearest 15, and
// if it wins, 15 is returned.
double SLIO_LutTrack(const WindowVector& measured, double* displacement) {
    // Only added rows get the weight 1; existing weights are kept. SLIO_LutMoveCommand therefore
    // resets them before each new move.
    g_weights.resize(g_table.size(), 1.0);
    double best = -1.0, bestZ = 0.0;
    for (size_t k = 0; k < g_table.size(); ++k) {
        // No entry within reach: a zero vector, which correlates with nothing.
        WindowVector v;
        SLIO_NearestLutEntry(*displacement + g_table[k].z, &v);
        // The product carries over from earlier samples, so a start that fitted one of them badly
        // stays at a disadvantage.
        g_weights[k] *= correlation(measured, v);
        if (g_weights[k] >= best) {
            best = g_weights[k];
            bestZ = g_table[k].z;
        }
    }
    *displacement += bestZ;
    return best;
}

extern "C" {

int SLIO_ZSweepCommand() {
    if (SLIO_NotOpen()) return 0;
    double begin = 0, end = 0, dz = 0;
    std::string id;
    if (read_double(0, &begin, 1) || read_double(1, &end, 1) || read_double(2, &dz, 1) ||
        read_word(3, &id, 1))
        return fail_printed("SYNTAX ERROR: use \"SLIO_ZSWEEP,zBegin,zEnd,dz,sweep_id\"\n");
    // The id is checked before any path is built from it or any file is opened.
    if (!check_id(id)) return 0;
    if (!std::isfinite(begin) || !std::isfinite(end) || !std::isfinite(dz) || dz == 0.0)
        return fail_printed("SLIO_ZSWEEP: zBegin, zEnd and dz must be numbers and dz not 0.\n");
    // A step too small to change Z at either end would never finish.
    if (!(std::fabs(end - begin) / std::fabs(dz) <= kMaxSweepSteps) || begin + dz == begin ||
        end + dz == end)
        return fail_printed("SLIO_ZSWEEP: %g to %g by %g takes more than %d steps.\n", begin, end,
                            dz, kMaxSweepSteps);
    const std::string path = UTL_sMapPath(SLIO_SweepPath(id));
    UTL_WholeFile raw_file, sweep_file;
    if (!raw_file.open(UTL_sMapPath(kRawSweepFile)))
        return fail_printed("Unable to open file rawSweep file");
    if (!sweep_file.open(path)) return fail_printed("Unable to open file %s\n", path.c_str());
    FILE* raw = raw_file.stream();
    FILE* sweep = sweep_file.stream();
    // The sign of dz is made to follow the direction, so 100 to -100 with dz 5 steps by -5. With
    // begin equal to end, the loop does not run and the sweep file has no rows.
    const int d = begin < end ? 1 : -1;
    if (d * dz < 0) dz = -dz;
    COM_iSendStartMarks();
    double z = begin;
    SLIO_MoveZ(z);
    int progress = 2;
    WindowVector v;
    std::vector<std::uint16_t> samples;
    // The end itself is not sampled: 0 to 10 by 5 takes 0 and 5. Multiplying by d lets one test
    // serve both directions, and the step count is a second bound on the loop.
    for (int step = 0; d * z < d * end && step <= kMaxSweepSteps; ++step) {
        // An aborted sweep leaves no file under its id, not even an earlier one, so a partial
        // sweep cannot be loaded as a table. The raw samples taken so far are kept.
        if (COM_iClientAbortRequested()) {
            sweep_file.discard();
            std::remove(path.c_str());
            raw_file.commit();
            ack();
            COM_iSendEndMark();
            return 0;
        }
        if (progress < std::fabs((begin - z) / (end - begin)) * 100 + 0.1)
            COM_iSendProgress(progress++, nullptr);
        int moved = SLIO_MoveZ(z);
        if (std::fabs(dz) > 0.001) SLIO_StaleTrace();
        if (SLIO_SampleWindows(&v, 150.0, 10, &samples) < 0) {
            sweep_file.discard();
            std::remove(path.c_str());
            raw_file.commit();
            COM_Reply.status = -1;
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "SEND_TRACE command failed.\n");
            COM_iSendEndMark();
            return 0;
        }
        // A position that SLIO_MoveZ refused gets no row, since its samples belong to wherever the
        // focus was left.
        if (moved == 0) {
            write_raw_line(raw, z, samples);
            write_sweep_line(sweep, z, v);
        }
        z += dz;
        // Steps grow with the distance beyond 100 on either side of 0: at 135 another 35 * 20 /
        // 700 = 1 is added. Such sweeps take fewer rows than the step check allows for.
        if (std::fabs(z) > 100) z += d * (std::fabs(z) - 100) * 20 / 700;
    }
    sweep_file.commit();
    raw_file.commit();
    SLIO_MoveZ(0.0);
    COM_iSendProgress(100, nullptr);
    COM_iSendEndMark();
    UTL_iPrintMessage("Z Sweep Command Completed\n");
    // Loads the new sweep without smoothing, so that SLIO_LUT_MOVE can use it directly. Both files
    // must be committed before this.
    SLIO_ReadSweep(id, 0);
    ack();
    return 0;
}

int SLIO_SampleCommand() {
    if (SLIO_NotOpen()) return 0;
    int count = 20;
    std::string id = "slioSample";
    // The arguments count only when both are given; otherwise 20 traces go to the default id.
    if (COM_Command.argCount == 2) {
        read_int(0, &count);
        read_word(1, &id);
    }
    if (!check_id(id)) return 0;
    const std::string path = UTL_sMapPath(SLIO_SweepPath(id));
    UTL_WholeFile raw_file, sweep_file;
    if (!raw_file.open(UTL_sMapPath(kRawSweepFile)))
        return fail_printed("Unable to open file rawSweep.csv file");
    if (!sweep_file.open(path)) return fail_printed("Unable to open file %s\n", path.c_str());
    FILE* raw = raw_file.stream();
    FILE* sweep = sweep_file.stream();
    const double start = UTL_dElapsedSeconds(0.0);
    const auto& points = SLIO_SetPoints();
    std::string reply;
    std::vector<std::uint16_t> samples;
    // The sign of count selects what is sampled and its size how often. Widening to 64 bits first
    // lets the most negative int be negated without overflow.
    const long long samples_wanted = std::llabs(static_cast<long long>(count));
    for (long long i = 0; i < samples_wanted; ++i) {
        if (count < 0) {
            double t = UTL_dElapsedSeconds(start);
            // A negative count reads the ADC into the raw file only. A reading that fails writes
            // no line but still uses up one of the count.
            if (SLIO_iExchange("GET_ADC1\r", &reply, &samples) == 0) {
                std::fprintf(raw, "%g,%s\n", t, trim_adc(reply).c_str());
                std::fflush(raw);
            }
            continue;
        }
        WindowVector v;
        // Rows already taken are committed when a trace fails.
        if (SLIO_SendTrace(&v, &samples) != 0) {
            sweep_file.commit();
            raw_file.commit();
            return 0;
        }
        auto it = points.find(SLIO_LastSetPoint());
        // When the last set point is known, its focus error is put in front of the row. The line
        // then has one field too many for SLIO_ParseSweep, which stops there.
        if (it != points.end()) std::fprintf(sweep, "%g,", SLIO_FocusError(v, it->second));
        double t = UTL_dElapsedSeconds(start);
        write_raw_line(raw, t, samples);
        write_sweep_line(sweep, t, v);
    }
    sweep_file.commit();
    raw_file.commit();
    COM_iSendProgress(100, nullptr);
    COM_iSendEndMark();
    ack();
    return 0;
}

int SLIO_ReadSweepCommand() {
    std::string id;
    if (read_word(0, &id, 1))
        return fail_printed("SYNTAX ERROR: use \"SLIO_READSWEEP,sweep_id\"\n");
    if (!check_id(id)) return 0;
    int width = SLIO_Config.filterWidth;
    // The width from the command replaces the configured filter width for this read only.
    if (COM_Command.argCount == 2) read_int(1, &width);
    SLIO_ReadSweep(id, width);
    // A sweep file that could not be read is reported here as 0 samples, and the command is still
    // acknowledged.
    UTL_iPrintMessage("Read %d samples from %s\n", static_cast<int>(g_table.size()), id.c_str());
    ack();
    return 0;
}

int SLIO_LutFindCommand() {
    std::string id = "none";
    read_word(0, &id);
    if (!check_id(id)) return 0;
    reply_ok("%d", UTL_iFileExists(SLIO_SweepPath(id).c_str()) ? 1 : 0);
    return 0;
}

// Moves the focus until the measured windows match the table at the Z where the set point's
// reference fits best. A first argument of 0 estimates the correction without moving. The reply
// holds the summed correction, converted to stage units, and the number of moves.
int SLIO_LutMoveCommand() {
    if (SLIO_NotOpen()) return 0;
    int move = 1, point = SLIO_LastSetPoint();
    read_int(0, &move);
    read_int(1, &point);
    if (g_table.size() < 10)
        return fail_printed(
            "ERROR: sweep has not been read or is not valid(%zd).  Use the SLIO_READSWEEP "
            "command.\n",
            static_cast<ssize_t>(g_table.size()));
    auto it = SLIO_SetPoints().find(point);
    if (it == SLIO_SetPoints().end())
        return fail_printed("ERROR: point %d has not been set.  Use the SLIO_SET command.\n",
                            point);
    const FocusSetPoint& s = it->second;
    double zref = 0.0;
    // The target Z comes from looking up the reference in the table, so both must describe the
    // same window layout.
    double rref = SLIO_LutLookup(s.reference, &zref);
    UTL_iPrintMessage("SLIO_LUT_MOVE ref %9.2f %6.3f\n", zref, rref);
    if (verbosity() > 1) print_vector(" - ref", s.reference);
    // SLIO_LutTrack multiplies into these weights, so each command has to start them at 1.
    g_weights.assign(g_table.size(), 1.0);
    // The large starting value lets the first correction pass the test against the previous one.
    double previous = 99999.0, total = 0.0;
    int moves = 0;
    const double start = SLIO_GetZ();
    WindowVector m;
    std::vector<std::uint16_t> samples;
    while (true) {
        if (SLIO_SampleWindows(&m, s.threshold, 30, &samples) < 0)
            return fail_printed("Unable to read sweep\"\n");
        double est = 0.0, r = 0.0;
        // A nonzero method judges each sample by itself. Method 0 also uses the distance moved
        // since the start and the weights of the earlier samples.
        if (SLIO_Config.lutMethod != 0) {
            r = SLIO_LutLookup(m, &est);
        } else {
            est = SLIO_GetZ() - start;
            r = SLIO_LutTrack(m, &est);
        }
        if (verbosity() > 1) print_vector(" - pt", m);
        UTL_iPrintMessage(" - pos %9.2f %6.3f stage %6.2f\n", est, r, SLIO_GetZ());
        // One correction is limited to 100 either way: a target of 50 with an estimate of 30 gives
        // 20, while a difference of 250 gives 100.
        double corr = std::fmax(-100.0, std::fmin(100.0, zref - est));
        total += corr;
        if (move == 0) break;
        double z = SLIO_GetZ();
        // A correction must stay below 1.5 times the last one, otherwise the search is taken to be
        // diverging. After a correction of 10, one of 14 is carried out and one of 16 is not. A
        // move refused by SLIO_MoveZ takes the same way out.
        if (std::fabs(1.5 * previous) > std::fabs(corr) && SLIO_MoveZ(z + corr) == 0) {
            previous = corr;
            // Ends once a correction is below 2, or with the ninth move, because moves is tested
            // before it is counted up.
            bool done = moves > 7 || std::fabs(corr) < 2.0;
            ++moves;
            if (done) break;
            continue;
        }
        if (moves == 0) {
            // The first move failed: there is no correction to back off by.
            total -= corr;
            break;
        }
        // Goes back by slightly more than the last correction, 11 after a correction of 10, so
        // that the next sample comes from a different position than before. previous is kept, and
        // the step counts towards the limit on moves.
        SLIO_MoveZ(z - 1.1 * previous);
        bool done = moves > 7;
        ++moves;
        if (done) break;
    }
    reply_ok("%f,%d", to_stage_distance(total), moves);
    return 0;
}

}  // extern "C"
