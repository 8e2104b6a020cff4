/*
 * Writes a grid of cell strings as SYLK records or as separated text, and reads such a grid out of
 * a table widget. WriteFile has one of the two writers fill a temporary file beside the target and
 * renames it into place only when every step succeeded, so a failed write leaves an existing file
 * as it was.
 */
#include "ct_platform/table_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "ct_platform/table_widget.h"

namespace table {

namespace {

// Leading blanks are refused here because strtod would skip them, and the parse must reach the
// end: "12.5" is a number, " 12" and "12a" are text.
bool is_number(const std::string& s) {
    if (s.empty() || s.find_first_not_of(" \t") != 0) return false;
    char* end = nullptr;
    std::strtod(s.c_str(), &end);
    return end && *end == '\0';
}

}  // namespace

bool WriteFile(const std::string& path, const Cells& cells, bool sylk) {
    std::string tmp = path + ".tmpXXXXXX";
    std::vector<char> name(tmp.begin(), tmp.end());
    name.push_back('\0');
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    mode_t mask = umask(0);
    umask(mask);
    // mkstemp opens the file to its owner alone, so the usual mode is put back: a umask of 022
    // gives 0644.
    fchmod(fd, 0666 & ~mask);
    std::FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        unlink(name.data());
        return false;
    }
    bool ok = sylk ? WriteSylk(f, cells) : WriteDelimited(f, cells, ',');
    // fclose stands first so that the stream is closed even after a failed write; its result also
    // catches errors from the last flush.
    ok = (std::fclose(f) == 0) && ok;
    if (ok) ok = std::rename(name.data(), path.c_str()) == 0;
    if (!ok) unlink(name.data());
    return ok;
}

bool WriteSylk(std::FILE* file, const Cells& cells) {
    if (!file) return false;
    bool ok = std::fputs("ID;PCTWIDGETS\n", file) >= 0;
    for (size_t r = 0; r < cells.size(); ++r) {
        for (size_t c = 0; c < cells[r].size(); ++c) {
            const std::string& v = cells[r][c];
            if (v.empty()) continue;
            if (is_number(v)) {
                ok = ok && std::fprintf(file, "C;Y%zu;X%zu;K%s\n", r + 1, c + 1, v.c_str()) > 0;
                continue;
            }
            std::string text;
            for (char ch : v) {
                // A semicolon separates fields, so it is doubled: "a;b" in the first row and third
                // column becomes C;Y1;X3;K"a;;b".
                if (ch == ';')
                    text += ";;";
                else if (ch == '\n' || ch == '\r')
                    text += ' ';
                else
                    text += ch;
            }
            ok = ok && std::fprintf(file, "C;Y%zu;X%zu;K\"%s\"\n", r + 1, c + 1, text.c_str()) > 0;
        }
    }
    ok = ok && std::fputs("E\n", file) >= 0;
    return ok && std::fflush(file) == 0 && !std::ferror(file);
}

// Keeps one row on one line: with a comma, the cells "a,b" and "c" give a\,b,c, and a newline
// inside a cell becomes a backslash and an n.
bool WriteDelimited(std::FILE* file, const Cells& cells, char separator) {
    if (!file) return false;
    bool ok = true;
    for (const auto& row : cells) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) line += separator;
            for (char ch : row[c]) {
                if (ch == separator) {
                    line += '\\';
                    line += ch;
                } else if (ch == '\n') {
                    line += "\\n";
                } else {
                    line += ch;
                }
            }
        }
        line += '\n';
        ok = ok && std::fputs(line.c_str(), file) >= 0;
    }
    return ok && std::fflush(file) == 0 && !std::ferror(file);
}

Cells TableCells(Widget table, int columns) {
    Cells out;
    if (!IsTable(table)) return out;
    int rows = TableRowCount(table);
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < columns; ++c) row.push_back(TableCell(table, r, c));
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace table
