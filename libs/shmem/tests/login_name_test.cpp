// The user's name as the session's file and object names take it.

#include "tbkshmem/login_name.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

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

TEST(LoginName, AValueThatWouldNameAnotherFolderGivesWayToTheAccount) {
    const std::string account = tbk::account_name();
    ASSERT_FALSE(account.empty());
    struct Case {
        const char* value;
        std::optional<std::string> environment;  // environment_login
        std::string login;                       // login_name
    };
    const Case cases[] = {
        {nullptr, std::nullopt, account},
        {"", std::string(), account},
        {"alice", std::string("alice"), "alice"},
        {"..", std::string(".."), ".."},  // no folder change inside a longer name
        {"../etc/x", account, account},
        {"a/b", account, account},
        {"/", account, account},
    };
    for (const Case& c : cases) {
        Logname set(c.value);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(tbk::environment_login("LOGNAME"), c.environment);
        EXPECT_EQ(tbk::login_name("LOGNAME"), c.login);
    }
}

}  // namespace
