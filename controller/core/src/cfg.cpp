// The controller INI file: reader with its section cache, writers, section
// repairs, dated backups and the layout conversion.

#include "mc770/cfg.h"
#include "mc770/cfg_testing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;  // each with its line end, as in the file

void default_error(const char* text) {
    std::fputs(text, stderr);
}
void default_log(const char* text) {
    std::fputs(text, stdout);
}
void default_pause() {}
int default_verbosity() {
    return 0;
}

// All messages of this code go through these four hooks. They start as the console defaults, so
// output works before CFG_vSetOutput has been called.
CFG_Output g_out{default_error, default_log, default_pause, default_verbosity};
// Countdown for forced failures, 0 when off. fault() is asked once before each step of
// replace_file: create, write, flush, rename. Set to 4, a write without a backup therefore fails
// at its rename. With a backup, check 1 is the backup's own, 2 to 5 belong to its replace_file and
// 6 to 9 to the real file.
int g_fault_step = 0;

// Holds one section of one file, so that reading many keys of a section loads the file once. A hit
// compares the file and section strings exactly and does not look at the disk again; whoever
// changes the file must drop the cache. It is shared by all callers and has no lock.
struct SectionCache {
    bool valid = false;
    std::string file;
    std::string section;
    Lines lines;  // key lines of the section, comments left out
} g_cache;

void error_f(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error_f(const char* format, ...) {
    // Longer messages are cut at 1023 characters.
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    g_out.error(buf);
}

void detail(const char* file, const char* section, const char* key) {
    error_f("   - file=%s\n   - section=%s\n   - field=%s\n", file ? file : "",
            section ? section : "", key ? key : "");
}

int verbosity() {
    return g_out.verbosity ? g_out.verbosity() : 0;
}
void pause_for_key() {
    if (g_out.pause) g_out.pause();
}

// Counts down and reports true exactly once, when the count reaches 0; after that it stays off
// until CFG_vSetFaultStep is called again.
bool fault() {
    if (g_fault_step <= 0) return false;
    return --g_fault_step == 0;
}

// Strips the line end in either style, so "a=1\r\n" and "a=1\n" both give "a=1" and the parsing
// below need not care.
std::string body(const std::string& line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    return line.substr(0, n);
}

// The casts matter: std::isspace is undefined for negative values, which a plain char can hold for
// bytes above 127.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Used by the delete, insert, remove and rename functions. CFG_iReadField and CFG_iWriteField
// compare names exactly, so "[mic]" matches "MIC" for the former group but not for these two.
bool equal_nocase(const std::string& a, const std::string& b) {
    return upper(a) == upper(b);
}

// A header line has "[" in its first or second column and at least three
// characters.
bool is_header(const std::string& line) {
    std::string b = body(line);
    // Guards the access to b[1] below, and means that a bare "[]" is no header.
    if (b.size() < 3) return false;
    return b[0] == '[' || b[1] == '[';
}

// The name between the first "[" and the first "]" after it, without the
// white space before "]"; false when the header has no "]".
bool header_name(const std::string& line, std::string* name) {
    if (!is_header(line)) return false;
    std::string b = body(line);
    size_t open = b.find('[');
    size_t close = b.find(']', open + 1);
    if (open == std::string::npos || close == std::string::npos) return false;
    // White space after "[" is kept: "[ MIC ]" yields " MIC", which does not match "MIC".
    std::string n = b.substr(open + 1, close - open - 1);
    while (!n.empty() && std::isspace(static_cast<unsigned char>(n.back()))) n.pop_back();
    *name = n;
    return true;
}

// The key of a key line: the text before its "=", trimmed.
bool line_key(const std::string& line, std::string* key) {
    // Splits at the first "=", so a key cannot contain one. A commented line "# Gain = 2" yields
    // the key "# Gain" and so never matches "Gain".
    std::string b = body(line);
    size_t eq = b.find('=');
    if (eq == std::string::npos) return false;
    *key = trim(b.substr(0, eq));
    return true;
}

// Blanks after the "=" are skipped, but those at the end of the line stay part of the value.
// Further "=" characters belong to the value too.
std::string line_value(const std::string& line) {
    std::string b = body(line);
    size_t eq = b.find('=');
    if (eq == std::string::npos) return {};
    size_t i = eq + 1;
    while (i < b.size() && (b[i] == ' ' || b[i] == '\t')) ++i;
    return b.substr(i);
}

// Reads in binary and keeps each line end, so that join() of the result gives back the same bytes
// and lines that are not edited survive a rewrite unchanged. An empty file succeeds with no lines.
bool load(const char* path, Lines* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    lines->clear();
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines->push_back(text.substr(start));
            break;
        }
        lines->push_back(text.substr(start, nl - start + 1));
        start = nl + 1;
    }
    return true;
}

// "a.ini" gives ".", "/a.ini" gives "/" and "/c/a.ini" gives "/c".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Writes `text` to a temporary file beside `path`, flushed to disk, and
// renames it over `path`. Every step is checked; on failure `path` is
// untouched and the temporary file is gone.
bool replace_file(const std::string& path, const std::string& text) {
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    // The temporary file sits in the target's own folder because rename() cannot cross file
    // systems. mkstemp overwrites the X's in place, so temp afterwards holds the real name for the
    // rename and the unlink.
    std::string temp = folder_of(path) + "/." + base + ".XXXXXX";
    int fd = fault() ? -1 : mkstemp(temp.data());
    if (fd < 0) return false;
    struct stat st {};
    // mkstemp creates the file for its owner only; copying the old mode keeps the replaced file
    // open to the same users as before. A target that does not exist yet keeps the narrow mode.
    if (stat(path.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    bool good = true;
    size_t done = 0;
    if (fault()) good = false;
    // write() may take only part of the data, so the loop goes on from what was accepted. A result
    // of 0 or less ends it as a failure.
    while (good && done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0)
            good = false;
        else
            done += static_cast<size_t>(n);
    }
    // The data must reach the disk before the rename. Otherwise a power loss could leave the final
    // name pointing at an empty or partial file.
    if (good && (fault() || fsync(fd) != 0)) good = false;
    // Closed on the failure path as well, so the descriptor does not leak.
    if (close(fd) != 0) good = false;
    // rename() swaps the name in one step: another reader sees the whole old file or the whole new
    // one.
    if (good && (fault() || std::rename(temp.c_str(), path.c_str()) != 0)) good = false;
    if (!good) unlink(temp.c_str());
    return good;
}

std::string join(const Lines& lines) {
    std::string text;
    for (const auto& l : lines) text += l;
    return text;
}

// Appends a line, first ending an unterminated last line.
void append_line(Lines* lines, const std::string& text) {
    // Without this, adding "b = 2" after a last line "a = 1" that has no line end would run the
    // two together.
    if (!lines->empty() && !lines->back().empty() && lines->back().back() != '\n')
        lines->back() += "\n";
    lines->push_back(text);
}

void drop_cache() {
    g_cache.valid = false;
    g_cache.file.clear();
    g_cache.section.clear();
    g_cache.lines.clear();
}

// Compares the path as text, so the same file under another spelling of its path keeps its cached
// section.
void drop_cache_of(const char* file) {
    if (g_cache.file == file) drop_cache();
}

// Backup, then the rename of the new content; 0 or 12.
int commit(const char* file, const Lines& lines, const char* backup_tag) {
    // The backup copies what is on disk, so it has to come before the replacement. If it fails,
    // the file is not changed at all. The cache is dropped only after success, because until then
    // it still matches the file.
    if (backup_tag && CFG_iBackupConfigFile(file, backup_tag) != 0) return CFG_CANNOT_WRITE;
    if (!replace_file(file, join(lines))) return CFG_CANNOT_WRITE;
    drop_cache_of(file);
    return CFG_OK;
}

// Adds a key line at the end of the section that `out` ends with: after its
// last non-empty line, so that an empty line still separates it from the
// next header (one is added when there was none).
void insert_in_section(Lines* out, const std::string& line) {
    // Walks back over the empty lines at the end. With "[A]", "x = 1" and an empty line in `out`,
    // the new line lands at index 2 and the empty line moves behind it.
    size_t at = out->size();
    while (at > 0 && trim(body((*out)[at - 1])).empty()) --at;
    if (at > 0 && !(*out)[at - 1].empty() && (*out)[at - 1].back() != '\n') (*out)[at - 1] += "\n";
    // Must be worked out before the insert, which changes the size of `out`.
    bool blank_follows = at < out->size();
    out->insert(out->begin() + static_cast<long>(at), line);
    if (!blank_follows) out->push_back("\n");
}

std::string format_line(const char* key, const char* value) {
    return std::string(key) + " = " + value + "\n";
}

}  // namespace

// Replaces all four hooks at once. A hook left null falls back to its default, so the calls
// through g_out need no null check of their own.
void CFG_vSetOutput(const CFG_Output& output) {
    g_out = output;
    if (!g_out.error) g_out.error = default_error;
    if (!g_out.log) g_out.log = default_log;
    if (!g_out.pause) g_out.pause = default_pause;
    if (!g_out.verbosity) g_out.verbosity = default_verbosity;
}

void CFG_vSetFaultStep(int step) {
    g_fault_step = step;
}
// Needed after the file was changed by something other than the functions here, since a cached
// section is not compared with the disk.
void CFG_vDropCache() {
    drop_cache();
}

// Reads the environment on each call. The pointer stays valid until the same thread calls again,
// as each thread has its own string.
const char* CFG_GetSwRoot() {
    static thread_local std::string root;
    const char* env = std::getenv("mc770_lv");
    root = env ? env : "/mc770_lv";
    return root.c_str();
}

namespace {
std::string g_config_file;
}  // namespace

const char* CFG_GetConfigFileName() {
    // The name is built on first use and then kept: a later change of the environment variable has
    // no effect until CFG_vResetConfigFileName. That reset also ends the life of the pointer
    // returned earlier.
    if (g_config_file.empty())
        g_config_file = std::string(CFG_GetSwRoot()) + "/config/mc770_lv.ini";
    return g_config_file.c_str();
}

void CFG_vResetConfigFileName() {
    g_config_file.clear();
}

// `buffer` must have room for 256 bytes; a longer path is cut there, though the check itself uses
// the full path. When the file is missing, the buffer comes back empty.
int CFG_iCheckConfigFile(char* buffer) {
    const char* path = CFG_GetConfigFileName();
    std::snprintf(buffer, 256, "%s", path);
    if (access(path, F_OK) != 0) {
        error_f("Unable to find configuration file:\n   %s\n", path);
        buffer[0] = '\0';
        return 1;
    }
    return 0;
}

// Works in three stages: get the section into the cache, find the key in it, then convert the
// value. `text`, if given, receives the raw value for numeric types too. The numeric outputs are
// written only on success, and the callers that preset a fallback rely on that. The return code
// tells a missing file, section, key and value apart.
int CFG_iReadField(const char* file, const char* section, const char* key, char* text, int type,
                   int* int_value, long* long_value, float* float_value, double* double_value,
                   int warn) {
    if (!file || !*file) {
        drop_cache();
        if (text) text[0] = '\0';
        return CFG_NO_FILE_NAME;
    }
    if (text) text[0] = '\0';
    section = section ? section : "";
    key = key ? key : "";
    if (!(g_cache.valid && g_cache.file == file && g_cache.section == section)) {
        Lines lines;
        if (!load(file, &lines)) {
            if (warn || verbosity() > 0) {
                g_out.error("Configuration Warning. Unable to find file:\n");
                detail(file, section, key);
            }
            if (verbosity() > 0) pause_for_key();
            drop_cache();
            return CFG_CANNOT_OPEN;
        }
        size_t i = 0;
        bool found = false;
        for (; i < lines.size(); ++i) {
            std::string name;
            // The first header with exactly this name wins; a second section of the same name is
            // not looked at.
            if (header_name(lines[i], &name) && name == section) {
                found = true;
                break;
            }
        }
        if (!found) {
            drop_cache();
            if (warn) {
                g_out.error("Configuration Warning. Unable to find section:\n");
                detail(file, section, key);
            }
            if (verbosity() > 2) pause_for_key();
            return CFG_NO_SECTION;
        }
        // Emptied before it is refilled and marked valid only after the last line, so it never
        // mixes two sections.
        drop_cache();
        g_cache.file = file;
        g_cache.section = section;
        // The first ++i steps over the section's own header. Only a "#" in the first column makes
        // a comment.
        for (++i; i < lines.size() && !is_header(lines[i]); ++i)
            if (lines[i].empty() || lines[i][0] != '#') g_cache.lines.push_back(lines[i]);
        g_cache.valid = true;
    }
    const std::string* match = nullptr;
    for (const auto& line : g_cache.lines) {
        std::string k;
        // With a duplicated key, the first line counts.
        if (line_key(line, &k) && k == key) {
            match = &line;
            break;
        }
    }
    if (!match) {
        if (warn) {
            g_out.error("Configuration Warning. Unable to find field:\n");
            detail(file, section, key);
            if (verbosity() > 0) pause_for_key();
        }
        return CFG_NO_KEY;
    }
    std::string value = line_value(*match);
    if (value.empty()) {
        if (warn || verbosity() > 0) {
            g_out.error("Configuration Error: Empty field.\n");
            detail(file, section, key);
        }
        if (verbosity() > 0) pause_for_key();
        return CFG_EMPTY_VALUE;
    }
    // At most 253 characters and the terminator are written, so `text` needs 254 bytes. The
    // conversions below use the uncut value.
    if (text) std::snprintf(text, 254, "%s", value.c_str());
    bool converted = false;
    switch (type) {
        case CFG_TEXT:
        case CFG_TEXT2:
            return CFG_OK;
        case CFG_INT: {
            int v;
            // "%d" takes the leading integer and ignores the rest: "12 steps" reads as 12 and
            // "3.7" as 3.
            if (int_value && std::sscanf(value.c_str(), "%d", &v) == 1) {
                *int_value = v;
                converted = true;
            }
            break;
        }
        case CFG_DOUBLE: {
            double v;
            // "%lf" also accepts "nan" and "inf"; the isfinite test turns them into CFG_BAD_VALUE
            // and leaves the output alone.
            if (double_value && std::sscanf(value.c_str(), "%lf", &v) == 1 && std::isfinite(v)) {
                *double_value = v;
                converted = true;
            }
            break;
        }
        case CFG_FLOAT: {
            float v;
            if (float_value && std::sscanf(value.c_str(), "%f", &v) == 1 && std::isfinite(v)) {
                *float_value = v;
                converted = true;
            }
            break;
        }
        case CFG_LONG: {
            long v;
            if (long_value && std::sscanf(value.c_str(), "%ld", &v) == 1) {
                *long_value = v;
                converted = true;
            }
            break;
        }
        default:
            break;
    }
    // An unknown type or a null output pointer for the requested type arrives here as well. This
    // message is printed even when warn is 0.
    if (converted) return CFG_OK;
    if (text) text[0] = '\0';
    g_out.error("Configuration Warning. Unable to read configuration field:\n");
    detail(file, section, key);
    if (verbosity() > 0) pause_for_key();
    return CFG_BAD_VALUE;
}

// Copies the file line by line into `out`, changing one key on the way, and commits the result.
// `create` allows a missing key or section to be added, and `del` drops the key and adds nothing.
// A key that is missing from an existing section is no error without `create`: the file is then
// rewritten with the same content.
int CFG_iWriteField(const char* file, const char* section, const char* key, const char* value,
                    int warn, int create, int del, int backup) {
    section = section ? section : "";
    key = key ? key : "";
    value = value ? value : "";
    Lines lines;
    if (!file || !load(file, &lines)) {
        if (warn || verbosity() > 0) {
            g_out.error("Configuration Warning. Unable to find file:\n");
            detail(file, section, key);
        }
        if (verbosity() > 0) pause_for_key();
        return CFG_CANNOT_OPEN;
    }
    Lines out;
    bool in_section = false, found_section = false, handled = false;
    for (const auto& line : lines) {
        std::string name;
        if (is_header(line)) {
            bool ours = header_name(line, &name) && name == section;
            // The next header ends our section and the key has not turned up, so it is added
            // before that header is copied.
            if (in_section && !ours && !handled && create && !del) {
                insert_in_section(&out, format_line(key, value));
                handled = true;
            }
            in_section = ours;
            found_section = found_section || ours;
            out.push_back(line);
            continue;
        }
        std::string k;
        // `handled` limits the change to the first matching line; later duplicates are copied as
        // they are.
        if (in_section && !handled && line_key(line, &k) && k == key) {
            handled = true;
            if (!del) out.push_back(format_line(key, value));
            continue;
        }
        out.push_back(line);
    }
    // The section was the last one in the file, so no header followed to trigger the insert in the
    // loop.
    if (in_section && !handled && create && !del) append_line(&out, format_line(key, value));
    if (!found_section) {
        if (!create || del) {
            if (warn) {
                g_out.error("Configuration Warning. Unable to find section:\n");
                detail(file, section, key);
            }
            if (verbosity() > 0) pause_for_key();
            return CFG_NO_SECTION;
        }
        // The empty line sets the new section apart and also ends an unterminated last line, so
        // the header starts in its first column.
        append_line(&out, "\n");
        out.push_back("[" + std::string(section) + "]\n");
        out.push_back(format_line(key, value));
    }
    int rc = commit(file, out, backup ? "rplc" : nullptr);
    if (rc != CFG_OK) g_out.error("Error opening temporary configuration file.\n");
    return rc;
}

// Removes all matching lines in all sections of that name, ignoring case, whereas `del` in
// CFG_iWriteField takes one exact match. Returns 1 without touching the file when nothing matched;
// callers that add up return codes count that as a failure.
int CFG_iDeleteField(const char* file, const char* section, const char* key) {
    if (!section || !key || !*section || !*key) return 1;
    Lines lines;
    if (!file || !load(file, &lines)) return CFG_CANNOT_OPEN;
    Lines out;
    bool in_section = false, dropped = false;
    for (const auto& line : lines) {
        std::string name;
        if (is_header(line)) {
            in_section = header_name(line, &name) && equal_nocase(name, section);
            out.push_back(line);
            continue;
        }
        std::string k;
        if (in_section && line_key(line, &k) && equal_nocase(k, key)) {
            dropped = true;
            continue;
        }
        out.push_back(line);
    }
    if (!dropped) return 1;
    return commit(file, out, nullptr);
}

// *result tells what happened: 1 when the line went below a header, 2 when it was appended at the
// end of the file, 0 when nothing was written. A section name that occurs several times gets the
// line below each of its headers.
int CFG_iInsertLineAfterSection(const char* file, const char* section, const char* line,
                                int* result, int append) {
    if (result) *result = 0;
    if (!section || !*section) return 1;
    line = line ? line : "";
    Lines lines;
    if (!file || !load(file, &lines)) return CFG_CANNOT_OPEN;
    Lines out;
    int placed = 0;
    for (const auto& l : lines) {
        out.push_back(l);
        std::string name;
        if (header_name(l, &name) && equal_nocase(name, section)) {
            // A header that ends the file without a line end would otherwise swallow the new line.
            if (!out.back().empty() && out.back().back() != '\n') out.back() += "\n";
            out.push_back(std::string(line) + "\n");
            placed = 1;
        }
    }
    if (!placed && append) {
        append_line(&out, "\n");
        out.push_back(std::string(line) + "\n");
        placed = 2;
    }
    if (!placed) return CFG_OK;
    int rc = commit(file, out, nullptr);
    // Set only once the file is really replaced, so a failed commit still reports 0.
    if (rc == CFG_OK && result) *result = placed;
    return rc;
}

// Drops the header and all lines up to the next header, comments and empty lines included, for
// each section of that name. A section that is not there returns 1 like a failure, but without a
// message.
int CFG_iRemoveEntireSection(const char* file, const char* section, int backup) {
    Lines lines;
    if (!file || !load(file, &lines)) {
        error_f("CFG_iRemoveEntireSection: Unable to find %s\n", file ? file : "");
        return 1;
    }
    Lines out;
    bool skipping = false, found = false;
    for (const auto& line : lines) {
        std::string name;
        if (is_header(line)) {
            skipping = section && header_name(line, &name) && equal_nocase(name, section);
            found = found || skipping;
        }
        if (!skipping) out.push_back(line);
    }
    if (!found) return 1;
    if (commit(file, out, backup ? "rmv" : nullptr) != CFG_OK) {
        error_f("CFG_iRemoveEntireSection: could not open temp file.\n");
        return 1;
    }
    return 0;
}

// A missing section is no error: the result is 0 with *found at 0, and the file is not rewritten.
// Callers that depend on the rename must look at *found.
int CFG_iRenameSection(const char* file, const char* old_name, int* found, const char* new_name) {
    if (found) *found = 0;
    Lines lines;
    if (!file || !load(file, &lines)) {
        error_f("CFG_iRenameSection: Unable to find %s\n", file ? file : "");
        return 1;
    }
    bool renamed = false;
    for (auto& line : lines) {
        std::string name;
        if (old_name && header_name(line, &name) && equal_nocase(name, old_name)) {
            // The whole header line is rebuilt, so text behind the old "]" is lost.
            line = "[" + std::string(new_name ? new_name : "") + "]\n";
            renamed = true;
        }
    }
    if (!renamed) return 0;
    if (commit(file, lines, nullptr) != CFG_OK) {
        error_f("CFG_iRenameSection: could not open temp file.\n");
        return 1;
    }
    if (found) *found = 1;
    return 0;
}

// A plain substring search that ignores case and knows nothing of sections: text inside comments
// or values counts as found. Both strings may be on different lines.
int CFG_iFindStrings(const char* file, const char* first, int* first_found, const char* second,
                     int* second_found) {
    if (first_found) *first_found = 0;
    if (second_found) *second_found = 0;
    Lines lines;
    if (!file || !load(file, &lines)) {
        error_f("Unable to find %s\n", file ? file : "");
        return 1;
    }
    std::string a = upper(first ? first : ""), b = upper(second ? second : "");
    int fa = 0, fb = 0;
    for (const auto& line : lines) {
        std::string u = upper(line);
        if (u.find(a) != std::string::npos) fa = 1;
        if (u.find(b) != std::string::npos) fb = 1;
        if (fa && fb) break;
    }
    if (first_found) *first_found = fa;
    if (second_found) *second_found = fb;
    return 0;
}

// The name is exact to the minute, so two backups with the same tag within one minute share a name
// and the later one replaces the earlier.
std::string CFG_sBackupName(const char* file, const char* tag) {
    const std::string path = file ? file : "";
    const size_t slash = path.rfind('/');
    // For a file directly under the root, folder is empty, and the "/" that starts the stamp makes
    // the path right again.
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    time_t now = std::time(nullptr);
    struct tm utc {
    }, local{};
    gmtime_r(&now, &utc);
    localtime_r(&now, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "/mc770_lv_%02i-%02i-%02i-%02i%02i_", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, local.tm_hour, local.tm_min);
    return folder + stamp + (tag ? tag : "") + ".ini";
}

int CFG_iBackupConfigFile(const char* file, const char* tag) {
    Lines lines;
    std::string target = CFG_sBackupName(file, tag);
    // The order counts: the null test guards load(), and a fault step is used up only when the
    // file could be read. Going through replace_file means the backup is complete or absent.
    if (!file || !load(file, &lines) || fault() || !replace_file(target, join(lines))) {
        error_f("Unable to make the configuration backup %s.\n", target.c_str());
        return 1;
    }
    return 0;
}

namespace {

int out_of_range(const char* section, const char* key, const char* text, double low, double high) {
    // Ten digits are enough to print the limits of a 32-bit int in full.
    error_f("CONFIG ERROR: [%s] \"%s\" = %s is out of range (%.10g to %.10g).\n",
            section ? section : "", key ? key : "", text, low, high);
    return CFG_OUT_OF_RANGE;
}

}  // namespace

// The limits are inclusive, and *value changes only on CFG_OK. A value outside them is reported
// even when warn is 0.
int CFG_iReadIntInRange(const char* file, const char* section, const char* key, int* value, int low,
                        int high, int warn) {
    char text[256];
    int read = 0;
    int rc =
        CFG_iReadField(file, section, key, text, CFG_INT, &read, nullptr, nullptr, nullptr, warn);
    if (rc != CFG_OK) return rc;
    // The leading integer as "%d" takes it, but without wrapping past the int range.
    errno = 0;
    const long long whole = std::strtoll(text, nullptr, 10);
    // With limits 0 to 10, the text "4294967297" is compared as that number and refused, where a
    // 32-bit int could have wrapped to 1.
    if (errno == ERANGE || whole < low || whole > high)
        return out_of_range(section, key, text, low, high);
    *value = read;
    return CFG_OK;
}

int CFG_iReadDoubleInRange(const char* file, const char* section, const char* key, double* value,
                           double low, double high, int warn) {
    char text[256];
    double read = 0.0;
    int rc = CFG_iReadField(file, section, key, text, CFG_DOUBLE, nullptr, nullptr, nullptr, &read,
                            warn);
    if (rc != CFG_OK) return rc;
    if (!std::isfinite(read) || read < low || read > high)
        return out_of_range(section, key, text, low, high);
    *value = read;
    return CFG_OK;
}

// Returns how many numbers were stored, stopping at n, at the end of the text or at the first
// piece that is no number: "1.5 x 3" gives 1. Entries past the count are not touched, so the
// caller must check it.
int CFG_iParseDoubles(char* text, int n, double* values) {
    if (!text || n < 1) return 0;
    int count = 0;
    const char* p = text;
    while (count < n) {
        while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
        if (!*p) break;
        const char* end = p;
        while (*end && *end != ' ' && *end != '\t' && *end != '\n' && *end != '\r') ++end;
        // Converting a copy of one piece keeps sscanf from reading on into the next number.
        std::string piece(p, end);
        double v;
        if (std::sscanf(piece.c_str(), "%lf", &v) != 1) break;
        values[count++] = v;
        p = end;
    }
    return count;
}

namespace {

// On failure *value keeps what the caller put there, so callers preset it.
int read_int(const char* file, const char* section, const char* key, int* value, int warn) {
    char text[256];
    return CFG_iReadField(file, section, key, text, CFG_INT, value, nullptr, nullptr, nullptr,
                          warn);
}

int read_double(const char* file, const char* section, const char* key, double* value) {
    char text[256];
    return CFG_iReadField(file, section, key, text, CFG_DOUBLE, nullptr, nullptr, nullptr, value,
                          1);
}

// Creates a missing section or key and makes no backup, because the conversion below takes a
// single one before its first change.
int write(const char* file, const char* section, const char* key, const std::string& value) {
    int rc = CFG_iWriteField(file, section, key, value.c_str(), 1, 1, 0, 0);
    drop_cache();
    return rc;
}

// numbered("Emission Shutter", 2) gives "Emission Shutter 2", the way the sections are named in
// the file.
std::string numbered(const char* base, int i) {
    return std::string(base) + " " + std::to_string(i);
}

const char* kShutterKeys[] = {"Quietstep Channel Number", "Quietstep Shutter Number", "Open Delay",
                              "Close Delay"};

}  // namespace

// Each step rewrites the file on its own, so a failure half-way leaves it partly converted; the
// backup made first is the way back, as the error texts say. Return codes are combined with OR, so
// a nonzero result means failure but need not equal one CFG code.
int CFG_iApplyMicShutterUpdates(const char* file, int port_address) {
    g_out.log(" - Applying MIC/Shutter configuration file updates.\n");
    if (CFG_iBackupConfigFile(file, "micmod") != 0) return CFG_CANNOT_WRITE;
    int rc = 0;
    // Carried from the "trans" shutter's section to the MIC section written further down; both
    // stay 0 when there is no such shutter.
    double min_intensity = 0.0, max_intensity = 0.0;

    int n = 0;
    int rc_count =
        read_int(file, "Shutter Configuration", "Number of Illumination Shutters", &n, 1);
    // Both i and n can change inside the loop, when a laser section is removed.
    for (int i = 1; i <= n; ++i) {
        std::string section = numbered("Illumination Shutter", i);
        char name[256];
        int rc_name = CFG_iReadField(file, section.c_str(), "Shutter Name", name, CFG_TEXT, nullptr,
                                     nullptr, nullptr, nullptr, 1);
        int light_source = 100;
        if (rc_count == 0 && rc_name == 0) {
            if (equal_nocase(name, "trans")) {
                // The values must be read before the two deletes, which remove them from the file.
                read_double(file, section.c_str(), "Minimum Intensity", &min_intensity);
                read_double(file, section.c_str(), "Maximum Intensity", &max_intensity);
                CFG_iDeleteField(file, section.c_str(), "Minimum Intensity");
                CFG_iDeleteField(file, section.c_str(), "Maximum Intensity");
                light_source = 102;
            } else if (equal_nocase(name, "laser")) {
                int chassis = 0;
                read_int(file, "Laser Configuration", "Chassis Type", &chassis, 1);
                // A missing chassis type counts as 0 too, since the variable starts there.
                if (chassis == 0) {
                    int step = CFG_iRemoveEntireSection(file, section.c_str(), 0);
                    // The later shutters move down one number, so that the
                    // lowered count still names every one of them.
                    for (int k = i + 1; k <= n && step == 0; ++k) {
                        int found = 0;
                        step = CFG_iRenameSection(file, numbered("Illumination Shutter", k).c_str(),
                                                  &found,
                                                  numbered("Illumination Shutter", k - 1).c_str());
                    }
                    --n;
                    step |= write(file, "Shutter Configuration", "Number of Illumination Shutters",
                                  std::to_string(n));
                    drop_cache();
                    if (step != 0) {
                        error_f(
                            " - Unable to modify the %s shutter configuration, aborting.  Backup "
                            "may need to be restored.\n",
                            section.c_str());
                        return rc | step;
                    }
                    --i;  // the next shutter now has this number
                    continue;
                }
                light_source = 104;
            }
        }
        int step = 0;
        // All four keys have to be present: CFG_iDeleteField returns 1 for a missing one, and that
        // stops the conversion below.
        for (const char* k : kShutterKeys) step |= CFG_iDeleteField(file, section.c_str(), k);
        char channel[256];
        drop_cache();
        // The channel is copied as text. If the key is missing, `channel` is an empty string and
        // step is nonzero, so the conversion ends after this section.
        step |= CFG_iReadField(file, section.c_str(), "MIC Channel Number", channel, CFG_TEXT,
                               nullptr, nullptr, nullptr, nullptr, 0);
        step |= write(file, section.c_str(), "Channel", channel);
        step |= write(file, section.c_str(), "Controller Type", "1");
        step |= write(file, section.c_str(), "Light Source Type", std::to_string(light_source));
        if (step != 0) {
            error_f(
                " - Unable to modify the %s shutter configuration, aborting.  Backup may need to "
                "be restored.\n",
                section.c_str());
            rc |= step;
            break;
        }
    }
    if (rc != 0) return rc;

    int m = 0;
    read_int(file, "Shutter Configuration", "Number of Emission Shutters", &m, 1);
    for (int j = 1; j <= m; ++j) {
        std::string section = numbered("Emission Shutter", j);
        int step = 0;
        for (const char* k : kShutterKeys) step |= CFG_iDeleteField(file, section.c_str(), k);
        int channel = 0;
        drop_cache();
        // Unlike the loop above, this reads the channel as an integer, so text that is not a
        // number fails the step.
        step |= read_int(file, section.c_str(), "MIC Channel Number", &channel, 0);
        step |= write(file, section.c_str(), "Channel", std::to_string(channel));
        step |= write(file, section.c_str(), "Controller Type", "1");
        step |= write(file, section.c_str(), "Light Source Type", "110");
        if (step != 0) {
            error_f(
                " - Unable to modify the %s shutter configuration, aborting.  Backup may need to "
                "be restored.\n",
                section.c_str());
            return step;
        }
    }

    int placed = 0;
    // When the file has no MIC section, its header is appended at the end, and the writes below
    // then fill it.
    int step = CFG_iInsertLineAfterSection(file, "MIC", "[MIC]", &placed, 1);
    char number[64];
    step |= write(file, "MIC", "Chassis Model", "2");
    step |= write(file, "MIC", "Port Address", std::to_string(port_address));
    step |= write(file, "MIC", "Camera Trigger Control", "2 2 2 -1");
    // "%.0f" rounds to a whole number: 12.6 is stored as 13.
    std::snprintf(number, sizeof number, "%.0f", min_intensity);
    step |= write(file, "MIC", "Minimum Intensity", number);
    std::snprintf(number, sizeof number, "%.0f", max_intensity);
    step |= write(file, "MIC", "Maximum Intensity", number);
    step |= CFG_iDeleteField(file, "Microscope Configuration", "MIC Port Address");
    if (step != 0) {
        error_f(
            " - Unable to create the new MIC configuration section, aborting.  Backup may need to "
            "be restored.\n");
        return step;
    }

    int k = 0;
    read_int(file, "Filter Wheel Configuration", "Number of Extra EX Filter Sets", &k, 1);
    // From here on a failure does not stop the work; the codes are gathered in rc and returned at
    // the end.
    rc |= write(file, "Excitation Filter Wheel", "Light Source Type", "100");
    for (int j = 1; j <= k; ++j)
        rc |= write(file, numbered("Extra Excitation Filter Set", j).c_str(), "Light Source Type",
                    "100");
    return rc;
}

// The section name doubles as the key only because some key has to be passed. That key need not
// exist: only CFG_NO_SECTION gives false.
bool CFG_Section::exists() const {
    char text[256];
    return CFG_iReadField(file_.c_str(), section_.c_str(), section_.c_str(), text, CFG_TEXT,
                          nullptr, nullptr, nullptr, nullptr, 0) != CFG_NO_SECTION;
}

// The fallback is preset and survives because CFG_iReadField writes the value only on success. A
// missing file, section or key goes unreported at verbosity 0, but a value that is no number
// prints a message.
int CFG_Section::read_int(const char* key, int fallback) const {
    char text[256];
    int value = fallback;
    CFG_iReadField(file_.c_str(), section_.c_str(), key, text, CFG_INT, &value, nullptr, nullptr,
                   nullptr, 0);
    return value;
}

double CFG_Section::read_double(const char* key, double fallback) const {
    char text[256];
    double value = fallback;
    CFG_iReadField(file_.c_str(), section_.c_str(), key, text, CFG_DOUBLE, nullptr, nullptr,
                   nullptr, &value, 0);
    return value;
}

// A value outside the limits gives the fallback and an error message. The fallback itself is not
// checked against low and high.
int CFG_Section::read_int_in(const char* key, int fallback, int low, int high) const {
    int value = fallback;
    CFG_iReadIntInRange(file_.c_str(), section_.c_str(), key, &value, low, high, 0);
    return value;
}

double CFG_Section::read_double_in(const char* key, double fallback, double low,
                                   double high) const {
    double value = fallback;
    CFG_iReadDoubleInRange(file_.c_str(), section_.c_str(), key, &value, low, high, 0);
    return value;
}

// Creates the section and key if needed and makes no backup. The return code is dropped, so a
// caller that must know whether the write worked has to read the key back.
void CFG_Section::write_text(const char* key, const char* value) const {
    CFG_iWriteField(file_.c_str(), section_.c_str(), key, value, 1, 1, 0, 0);
    drop_cache();
}

void CFG_Section::write_int(const char* key, int value) const {
    write_text(key, std::to_string(value).c_str());
}

bool CFG_Section::remove_key(const char* key) const {
    return CFG_iDeleteField(file_.c_str(), section_.c_str(), key) != 0;
}
