#pragma once
// Pieces shared by the sources of the panels library.

#include <string>

#include "vaultex/vaultex_utils.h"

namespace vaultex_utils {

constexpr const char* kNone = VAULTEX_DUMMY_STRING;
constexpr const char* kBusy =
    "The Database is busy. Please wait\nfor the current activity to finish.";
constexpr const char* kCurrentlyBusy = "The database is currently busy";

// Copies `text` (NULL: empty) into a field of `size` bytes, cut to fit.
void copy_field(char* field, size_t size, const char* text);
template <size_t N>
void copy_field(char (&field)[N], const char* text) {
    copy_field(field, N, text);
}

// A warning with the client's last-error text as its details.
void warn_with_details(const char* text);
// The client's last-error text (a copy taken under the client's lock).
std::string last_error();

// Makes sure the context has an access context; false when none can be made.
bool ensure_access(VAULTEXUtilsContext* c);
// The session's connection state from the client (host and user when given).
bool session_connected(std::string* host = nullptr, std::string* user = nullptr);

// Copies entry a's destination onto entry t.
void copy_destination(VAULTEXUtilsFileSpec* a, VAULTEXUtilsFileSpec* t);
void free_list(VAULTEX_AccessItem*& list, int32_t& count);

// The connection panel's remembered state and the button's texts.
void watch_remember(int connected);
void set_connection_button(VAULTEXUtilsContext* c, bool connected);
// The connection button's action.
void connect_action(VAULTEXUtilsContext* c);
// Refreshes every entry (waiting for the lock) and redisplays the panels.
void refresh_all_entries(VAULTEXUtilsContext* c);
// Picking in a level's choice list (position `index`, -1 for typed text)
// and the level's "New..." button.
void pick_level(VAULTEXUtilsFileSpec* e, int level, int index, const char* text);
void create_level(VAULTEXUtilsFileSpec* e, int level);
// True while the entry belongs to a context, and while the context has not
// been freed (widgets may outlive both).
bool entry_alive(const VAULTEXUtilsFileSpec* e);
bool context_alive(const VAULTEXUtilsContext* c);
// Writes the session's host and user to the user's settings file.
void save_host_and_user(const char* host, const char* user);

}  // namespace vaultex_utils
