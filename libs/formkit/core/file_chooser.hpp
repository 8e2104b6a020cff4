#pragma once
// The file and folder chooser dialog: the parts the database chooser reuses
// for its "Files" page.
#include <X11/Intrinsic.h>

#include <functional>
#include <string>
#include <vector>

#include "core/chooser_model.hpp"
#include "formkit/formkit.h"

namespace formkit::chooser {

struct Preview {
    Widget area = nullptr;
    Widget created = nullptr, modified = nullptr, size = nullptr, info = nullptr;
    std::vector<unsigned char> rgb;  // out_width x out_height x 3, rows bottom first
    int width = 0, height = 0;       // of the binned picture
    float brightness = 1;
    int z = 0, t = 0, p = 0, nz = 1, nt = 1;
    std::string path;  // previewed image, empty when none
    int last_y = 0;
    int held_button = 0;
    XtIntervalId repeat = 0;
    // Loads the shown section into rgb (the database's thumbnails); unset:
    // from the image file at path.
    std::function<bool(Preview&)> loader;
};

struct Database;

struct Chooser {
    Widget shell = nullptr, dialog = nullptr;
    Widget tabs = nullptr;       // database chooser: the "Files" and database pages
    Database* db = nullptr;      // database chooser only
    bool database_path = false;  // the chosen path is a database path
    Widget dir_box = nullptr, list = nullptr;
    Widget date_button = nullptr, name_button = nullptr;
    Widget name_field = nullptr, pattern_field = nullptr;
    Widget ok = nullptr, cancel = nullptr;
    Widget up = nullptr, new_dir = nullptr;
    std::string current;  // always ends in "/"
    std::string chosen;
    std::string pattern = "*";
    bool folder_mode = false;
    bool name_given = false;
    bool inline_mode = false;
    bool freed = false;  // free_chooser ran: the dialog's destruction deletes the record
    bool finished = false;
    bool result = false;
    Order order;
    std::vector<Entry> items;  // list positions from 1: directories, then files
    std::vector<std::string> dir_items;
    Preview preview;
    WMFileChooserCallback fn = nullptr;
    void* client = nullptr;
    int path_length = 256;
};

// Builds and shows a chooser (with the database page when `database`);
// nullptr without a display.
Chooser* open_chooser(const char* title, const char* directory, const char* pattern,
                      int path_length, int rows, const char* start_path, bool folder_mode,
                      WMFileChooserCallback fn, void* client, bool database = false);
void free_chooser(Chooser* c);
// Ends the chooser: fn gets the chosen path (a database path when
// database_path is set) or NULL.
void finish_chooser(Chooser* c, bool chosen);
// The "Files" list again, in a new current directory.
void change_directory(Chooser* c, const std::string& directory);
void relist(Chooser* c);

// The database page (database_chooser.cpp).
void build_database_page(Chooser* c, Widget page);
void start_database(Chooser* c);
void free_database(Chooser* c);
// Modal database chooser: as WMInlineFileChooser.
int run_database_inline(const char* title, const char* directory, const char* pattern,
                        int path_length, int rows, const char* start_path, char* out);

}  // namespace formkit::chooser
