// print_system: a small local print system for machines without CUPS, one
// program answering as lpstat, lpinfo, lpadmin, lpoptions and cancel (by the
// name it is run under) in those programs' output forms. The queues live in
// the folder named by CT_PRINT_SYSTEM: "queues" (lines "name uri model"),
// "default" (the default queue's name) and "drivers" (lines as lpinfo -m
// prints them; a built-in list when absent).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Answers each command from small text files that are read anew on every run, so nothing but those
// files carries over between commands. main picks a handler by the name the program was run under,
// and the handler's return value becomes the exit status. Queries go through queues(), which
// parses lines into Queue records; lpadmin edits that list in memory and hands it whole to save().
// Fields are split at whitespace, so an empty field or one with a space would shift those after
// it.
struct Queue {
    std::string name, uri, model;
};

std::string folder() {
    const char* dir = std::getenv("CT_PRINT_SYSTEM");
    // A variable that is set but empty counts as unset; both give the current directory.
    return dir && *dir ? dir : ".";
}

// A file that can't be opened gives an empty list, the same as an empty file. Callers rely on this
// for "no queues", "no default" and the built-in drivers.
std::vector<std::string> read_lines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<Queue> queues() {
    std::vector<Queue> out;
    for (const std::string& line : read_lines(folder() + "/queues")) {
        std::istringstream words(line);
        Queue q;
        // A line with fewer than three words is skipped and words after the third are ignored; the
        // next save() drops both from the file.
        if (words >> q.name >> q.uri >> q.model) out.push_back(q);
    }
    return out;
}

// Writes the full list to "queues.new" and renames it over "queues", so a reader finds either the
// old list or the new one. On false the old file is still in place.
bool save(const std::vector<Queue>& list) {
    const std::string path = folder() + "/queues", tmp = path + ".new";
    {
        std::ofstream out(tmp);
        for (const Queue& q : list) out << q.name << ' ' << q.uri << ' ' << q.model << '\n';
        // Flushing here shows a write error before the rename; the closing destructor could not
        // report one.
        if (!out.flush()) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

std::string default_queue() {
    const std::vector<std::string> lines = read_lines(folder() + "/default");
    return lines.empty() ? "" : lines[0];
}

// Accepts 1 to 127 bytes. The test against ' ' also refuses control characters and, where char is
// signed, bytes from 0x80 up, which are negative.
bool valid_name(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    for (char c : name)
        if (c <= ' ' || c == '/' || c == '#' || c == '\\' || c == '\'' || c == '"') return false;
    return true;
}

int lpstat(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "-s") == 0) {
        const std::string d = default_queue();
        if (d.empty())
            std::printf("no system default destination\n");
        else
            std::printf("system default destination: %s\n", d.c_str());
        for (const Queue& q : queues())
            std::printf("device for %s: %s\n", q.name.c_str(), q.uri.c_str());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "-p") == 0) {
        for (const Queue& q : queues())
            if (q.name == argv[2]) {
                // The state and time are fixed text; only the queue's existence is looked up.
                std::printf("printer %s is idle.  enabled since Jan 01 00:00\n", q.name.c_str());
                return 0;
            }
        std::fprintf(stderr, "lpstat: Invalid destination name in list \"%s\".\n", argv[2]);
        return 1;
    }
    std::fprintf(stderr, "lpstat: unsupported options\n");
    return 1;
}

int lpinfo(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "-m") != 0) {
        std::fprintf(stderr, "lpinfo: unsupported options\n");
        return 1;
    }
    std::vector<std::string> lines = read_lines(folder() + "/drivers");
    if (lines.empty())
        lines = {"everywhere IPP Everywhere",
                 "drv:///sample.drv/laser.ppd Sample Laser Printer, CUPS",
                 "drv:///sample.drv/generic.ppd Generic PostScript Printer", "raw Raw Queue"};
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return 0;
}

int lpadmin(int argc, char** argv) {
    std::string name, uri, model, remove;
    bool enable = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Advances i past the value so the loop does not take it for an option: with "-p lab -E",
        // i goes from 1 to 2 and the loop resumes at 3. A missing value becomes "", which the
        // checks below treat as not given.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "-p")
            name = next();
        else if (a == "-v")
            uri = next();
        else if (a == "-m")
            model = next();
        else if (a == "-x")
            remove = next();
        else if (a == "-E")
            enable = true;
    }
    std::vector<Queue> list = queues();
    // Removal comes first: with -x, the other options are ignored.
    if (!remove.empty()) {
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].name == remove) {
                list.erase(list.begin() + long(i));
                // Otherwise lpstat -s would go on naming a removed queue as the default.
                if (default_queue() == remove) std::remove((folder() + "/default").c_str());
                return save(list) ? 0 : 1;
            }
        std::fprintf(stderr, "lpadmin: The printer or class does not exist.\n");
        return 1;
    }
    // -E is required, also when changing an existing queue.
    if (!valid_name(name) || uri.empty() || uri.find(' ') != std::string::npos || model.empty() ||
        model.find(' ') != std::string::npos || !enable) {
        std::fprintf(stderr, "lpadmin: Bad or missing queue name, device or model.\n");
        return 1;
    }
    bool known = false;
    // The added space makes the model match a whole first word: "raw" matches "raw Raw Queue" but
    // not "rawhide Other".
    for (const std::string& line : read_lines(folder() + "/drivers"))
        known = known || line.rfind(model + " ", 0) == 0;
    // Without a driver list, any name under the sample prefix passes, not just the two lpinfo
    // prints.
    if (read_lines(folder() + "/drivers").empty())
        known =
            model.rfind("drv:///sample.drv/", 0) == 0 || model == "everywhere" || model == "raw";
    if (!known) {
        std::fprintf(stderr, "lpadmin: Unable to copy PPD file.\n");
        return 1;
    }
    // A known name is updated in place, keeping its position and avoiding a second entry that
    // lookups, which stop at the first match, would never reach.
    for (Queue& q : list)
        if (q.name == name) {
            q.uri = uri;
            q.model = model;
            return save(list) ? 0 : 1;
        }
    list.push_back({name, uri, model});
    return save(list) ? 0 : 1;
}

int lpoptions(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "-d") == 0) {
        for (const Queue& q : queues())
            if (q.name == argv[2]) {
                // The temporary stream closes at the end of this statement, replacing any earlier
                // default.
                std::ofstream(folder() + "/default") << q.name << '\n';
                return 0;
            }
        std::fprintf(stderr, "lpoptions: The printer or class does not exist.\n");
        return 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "-p") == 0 && std::strcmp(argv[3], "-l") == 0) {
        for (const Queue& q : queues())
            if (q.name == argv[2]) {
                std::printf("PageSize/Media Size: *Letter Legal A4\n");
                std::printf("Resolution/Resolution: 300dpi *600dpi\n");
                std::printf("ColorModel/Color Mode: Gray *RGB\n");
                return 0;
            }
        std::fprintf(stderr, "lpoptions: The printer or class does not exist.\n");
        return 1;
    }
    std::fprintf(stderr, "lpoptions: unsupported options\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // "/usr/bin/lpstat" and "lpstat" both select lpstat.
    const char* slash = std::strrchr(argv[0], '/');
    const std::string name = slash ? slash + 1 : argv[0];
    if (name == "lpstat") return lpstat(argc, argv);
    if (name == "lpinfo") return lpinfo(argc, argv);
    if (name == "lpadmin") return lpadmin(argc, argv);
    if (name == "lpoptions") return lpoptions(argc, argv);
    // No jobs are kept here, so cancel succeeds whatever its arguments.
    if (name == "cancel") return 0;
    std::fprintf(stderr, "print_system: run it as lpstat, lpinfo, lpadmin, lpoptions or cancel\n");
    return 2;
}
