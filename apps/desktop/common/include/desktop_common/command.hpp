#pragma once
// One outside program run to completion, optionally with its standard output
// and standard error captured as text lines. The program is started with an
// argument vector (fork and exec, searched in PATH); no shell is involved.

#include <cstddef>
#include <string>
#include <vector>

class Command {
  public:
    Command() = default;
    virtual ~Command();
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    // True when the program ran and exited with status 0. With capture its
    // output replaces the lines; otherwise (and on failure) they stay.
    bool run(const std::vector<std::string>& argv, bool capture = true);

    long lineCount() const { return count_; }
    // No bounds check: callers keep i below lineCount().
    const char* line(long i) const { return lines_[i]; }
    bool captured() const { return capture_; }

    // Releases the old storage, then reserves textBytes + count bytes of text
    // and count line pointers; false (and nothing kept) when that fails.
    bool allocate(std::size_t textBytes, std::size_t count);
    void clear();

    // The command as shown to the user: the words joined by blanks.
    static std::string display(const std::vector<std::string>& argv);

  private:
    bool capture_ = true;
    char* text_ = nullptr;
    char** lines_ = nullptr;
    long count_ = 0;
};
