// The user's name as the session's file and object names take it.

#include "tbkshmem/login_name.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>

namespace {

// Sets or unsets LOGNAME for one case and puts the old value back.
class Logname {
  public:
    explicit Logname(const char* value) {
        if (const char* old = getenv("LOGNAME")) old_ = old;
        if (value)
            setenv("LOGNAME", value, 1);
        else
            unsetenv("LOGNAME");
    }
    ~Logname() {
        if (old_)
            setenv("LOGNAME", old_->c_str(), 1);
        else
            unsetenv("LOGNAME");
    }

  private:
    std::optional<std::string> old_;
};

TEST(LoginName, OrdinaryNamesStayAndOthersBecomeSafe) {
    const std::string uid = std::to_string(getuid());
    const std::string long_name(80, 'u');
    struct Case {
        const char* value;
        std::string login;
    };
    const Case cases[] = {
        {nullptr, uid},
        {"", uid},
        {"alice", "alice"},
        {"Bob.Smith-2_x", "Bob.Smith-2_x"},
        {"ann@lab+1", "ann@lab+1"},
        {"..", ".."},  // no folder change inside a longer name
        {"../etc/x", ".._etc_x"},
        {"a/b", "a_b"},
        {"/", "_"},
        {"a b\t*$?\n", "a_b_____"},
        {"m\xc3\xbcller", "m__ller"},
        {long_name.c_str(), std::string(64, 'u')},
    };
    for (const Case& c : cases) {
        Logname set(c.value);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(tbk::login_name("LOGNAME"), c.login);
    }
}

}  // namespace
