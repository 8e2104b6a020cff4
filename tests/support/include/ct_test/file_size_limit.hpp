#pragma once
// While alive, no file of this process may grow past `bytes`: writes beyond
// fail with EFBIG (SIGXFSZ is ignored meanwhile) — a full disk for one test.
#include <signal.h>
#include <sys/resource.h>

#include <cstddef>

namespace ct_test {

class FileSizeLimit {
  public:
    explicit FileSizeLimit(size_t bytes) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action_);
        getrlimit(RLIMIT_FSIZE, &old_limit_);
        rlimit limit = old_limit_;
        limit.rlim_cur = rlim_t(bytes);
        active_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &old_limit_);
        sigaction(SIGXFSZ, &old_action_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool active() const { return active_; }

  private:
    struct sigaction old_action_ {};
    rlimit old_limit_{};
    bool active_ = false;
};

}  // namespace ct_test
