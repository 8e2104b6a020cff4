#pragma once
// A private work folder per test: a short mkdtemp path under /tmp (so socket
// paths stay short; under CT_WORK_ROOT when set, as a bench run's watcher
// does) that becomes the test's HOME, with USER and LOGNAME set to a name of
// its own. Everything is restored and removed on destruction,
// with the files programs keep in /tmp under that name.
// A folder made with `become_home` false is only a folder (and a place for
// environment changes that end with it).

#include <map>
#include <optional>
#include <string>

namespace ct_test {

class WorkDir {
  public:
    // `tag` becomes part of the folder name and of the USER/LOGNAME value.
    explicit WorkDir(const std::string& tag = "t", bool set_identity = true,
                     bool become_home = true);
    ~WorkDir();
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // The USER/LOGNAME value this folder set ("" when identity was not set).
    const std::string& user() const { return user_; }

    // Sets an environment variable for the lifetime of this object.
    void setenv(const std::string& name, const std::string& value);
    void unsetenv(const std::string& name);

  private:
    void remember(const std::string& name);
    std::string path_;
    std::string user_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// The controller root of a test process: a WorkDir (no identity of its own)
// with `mc770_lv` naming it and an empty "config" folder. The controller
// fixes its INI path at first use, so the folder and the variable stay for
// the whole process; the folder is removed when the process exits.
WorkDir& controller_root(const std::string& tag, bool become_home = true);

// Writes `text` to `path`, replacing it. Fails the current test on error.
void write_file(const std::string& path, const std::string& text);
// Reads the whole file; empty when it does not exist.
std::string read_file(const std::string& path);
// Removes a tree (like rm -rf); quiet on error.
void remove_tree(const std::string& path);
// Removes the files the suite's programs keep in /tmp under a login name
// (USER/LOGNAME) beyond a program's run.
void remove_login_files(const std::string& login);

}  // namespace ct_test
