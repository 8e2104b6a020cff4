#pragma once
// The help topics a source tree's programs use, read from their sources: the
// topics given to the form library's help calls, and those that reach them
// through a program's own helper. A help call whose topic the scan cannot
// trace is reported, so a new way of passing topics is taught here before
// its pages can be missed.

#include <map>
#include <set>
#include <string>
#include <vector>

namespace help_topics {

struct Scan {
    std::map<std::string, std::set<std::string>> topics;  // topic → the files naming it
    std::vector<std::string> untraced;                    // "file:line: call"
};

// Scans the C and C++ sources under `root`, leaving out tests and builds.
Scan scan_tree(const std::string& root);

// What is wrong with the topic's page in `help_dir` (the page is the topic's
// first word with ".htm", else ".html"; the rest of the topic names a section
// of it): "" when the page exists, reads, and has the section.
std::string page_fault(const std::string& help_dir, const std::string& topic);

}  // namespace help_topics
