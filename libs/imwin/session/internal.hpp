#pragma once
// Pieces shared by the session sources: the named-block list under its guard
// and the settings lookup.

#include <string>

namespace imwin::detail {

// Trace switch of the named blocks (DEBUG_SHM), decided on first use.
bool shm_trace();

// Opens (once per process) and takes the ConfigProtectionSemaphore, waiting
// at most 5 s; on failure prints the message of `who` and returns false.
bool config_lock(const char* who);
void config_unlock();

// Holds the guard for a scope; `held()` says whether it was taken.
class ConfigHold {
  public:
    explicit ConfigHold(const char* who) : held_(config_lock(who)) {}
    ~ConfigHold() {
        if (held_) config_unlock();
    }
    ConfigHold(const ConfigHold&) = delete;
    ConfigHold& operator=(const ConfigHold&) = delete;
    bool held() const { return held_; }

  private:
    bool held_;
};

// The list operations; the caller holds the guard.
void* find_named(const char* name);
void* alloc_named(int count, size_t size, const char* name);
void free_named(void* data);

// A setting's value, or NULL; `defaulted` is set when CT_BASE was found
// nowhere and the built-in base was given.
char* get_config(const char* key, bool* defaulted);

}  // namespace imwin::detail
