#pragma once
// Running lvconfig on scripted standard input against a temporary root.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/process.hpp"
#include "ct_test/work_dir.hpp"
#include "mc770/cfg.h"

namespace lvconfig_test {

// Answers from the cameras to the mirror turret for a fixture without
// cameras, stage, lasers or filter tables: one camera of the file's type, no
// stage, an emission wheel of type 1 and every other question at its default.
inline std::string middle(int mic, int source = 100, int ssi = 0) {
    std::string s = "1\n\n";         // one camera, its type as in the file
    if (mic == 4) s += "\n";         // camera control model
    s += "0\n\n\n";                  // no stage; laser chassis, illuminator
    if (source != 101) s += "\n";    // arc lamp shutter
    if (source == 100) s += "\n";    // multiplex hardware
    s += "\n\n";                     // transmitted light, emission shutter
    if (source != 101) s += "\n";    // lamps
    s += "1\n";                      // emission wheel
    if (source != 101) s += "\n\n";  // excitation and neutral density wheels
    if (ssi == 2 || ssi == 3 || ssi == 5 || ssi == 6) s += "\n";  // Alexa sets
    if (source == 100) s += "\n";                                 // live cell wheels
    s += "\n\n";  // overwrite the tables, mirror turret
    return s;
}

// Default answers from the stand to the keypad (after the illumination
// source question where the I/O controller asks it).
inline std::string later(int mic = 0, int source = 100, int ssi = 0) {
    return "\n\n" + middle(mic, source, ssi) + (mic == 0 ? "\n" : "") + "\n\n";
}

inline std::string program() {
    return std::string(std::getenv("CT_STAGE")) + "/bin/x86_64/lvconfig";
}

struct Outcome {
    int status;
    std::string out;  // standard output
    std::string err;  // standard error
};

// A root folder with config/mc770_lv.ini.
class Root {
  public:
    explicit Root(const std::string& ini, const std::string& name = "root")
        : path_(work_.file(name)) {
        mkdir(path_.c_str(), 0755);
        mkdir((path_ + "/config").c_str(), 0755);
        ct_test::write_file(this->ini(), ini);
    }
    std::string ini() const { return path_ + "/config/mc770_lv.ini"; }
    std::string text() const { return ct_test::read_file(ini()); }
    const std::string& path() const { return path_; }
    ct_test::WorkDir& work() { return work_; }

    // Gives the root a controller of its own: bin/x86_64/mc770_lv copied from
    // the stage, lib/x86_64 with the stage-motor library builds as copies and
    // every other library linked, so that the library lvconfig installs here
    // is the one the controller loads. The binary's path, "" on failure.
    std::string install_controller() {
        const std::string stage = std::getenv("CT_STAGE");
        const std::string bin = path_ + "/bin/x86_64", lib = path_ + "/lib/x86_64";
        for (const std::string& d : {path_ + "/bin", bin, path_ + "/lib", lib})
            mkdir(d.c_str(), 0755);
        const std::string binary = bin + "/mc770_lv";
        ct_test::write_file(binary, ct_test::read_file(stage + "/bin/x86_64/mc770_lv"));
        if (chmod(binary.c_str(), 0755) != 0) return "";
        DIR* d = opendir((stage + "/lib/x86_64").c_str());
        if (!d) return "";
        bool ok = true;
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name[0] == '.') continue;
            const std::string from = stage + "/lib/x86_64/" + name;
            if (name == "libqs32.so" || name == "libqs32_rs232.so")
                ct_test::write_file(lib + "/" + name, ct_test::read_file(from));
            else if (symlink(from.c_str(), (lib + "/" + name).c_str()) != 0)
                ok = false;
        }
        closedir(d);
        return ok ? binary : "";
    }

    // Runs lvconfig with `input` on standard input; mc770_lv points at this
    // root unless `use_variable` is false.
    Outcome run(const std::string& input, std::vector<std::string> args = {},
                bool use_variable = true) {
        if (use_variable)
            work_.setenv("mc770_lv", path_);
        else
            work_.unsetenv("mc770_lv");
        std::string in = work_.file("answers"), out = work_.file("out"), err = work_.file("err");
        ct_test::write_file(in, input);
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "exec \"$0\" \"$@\" <\"$CT_IN\" >\"$CT_OUT\" 2>\"$CT_ERR\"",
            program()};
        argv.insert(argv.end(), args.begin(), args.end());
        work_.setenv("CT_IN", in);
        work_.setenv("CT_OUT", out);
        work_.setenv("CT_ERR", err);
        int status = ct_test::run_program(argv, work_.file("log"), std::chrono::seconds(20));
        return {status, ct_test::read_file(out), ct_test::read_file(err)};
    }

  private:
    ct_test::WorkDir work_{"lvcfg"};
    std::string path_;
};

inline std::string field(const std::string& ini, const char* section, const char* key) {
    char text[256];
    if (CFG_iReadField(ini.c_str(), section, key, text, CFG_TEXT, nullptr, nullptr, nullptr,
                       nullptr, 0) != CFG_OK)
        return "<missing>";
    return text;
}

// The launcher's options for an INI that lvconfig wrote: its
// [Microscope Configuration] keys and the sections after it. Empty keys and
// sections when the file does not start with that section.
inline ct_test::ControllerOptions controller_options(const std::string& written) {
    ct_test::ControllerOptions options;
    const std::string head = "[Microscope Configuration]\n";
    if (written.rfind(head, 0) != 0) return options;
    size_t next = written.find("\n[", head.size());
    options.microscope_keys = written.substr(head.size(), next - head.size());
    if (next != std::string::npos) options.ini_sections = written.substr(next + 1);
    return options;
}

}  // namespace lvconfig_test
