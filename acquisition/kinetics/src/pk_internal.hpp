#pragma once
// Shared inside the laser module: the messages, the dispatch helpers and
// the module record.

#include <cstdio>
#include <string>
#include <vector>

#include "kinetics/pk_control.h"

namespace pk {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void warning(const std::string& text);
void error(const std::string& text);
void post_info(const std::string& text, int seconds);
bool question(const std::string& text);
void busy(bool on);

// Dispatches a command line; true when it left the status at 1.
bool dispatch(const std::string& line);
// Dispatches a refresh line without changing the caller's status.
void refresh(const char* line);
// The reply of the last controller command.
std::string response();
bool debug_on();

// The record after loading, or NULL when the module is unavailable.
LaserModuleInfo* loaded();
// The laser's record, NULL (and nothing shown) when the index is invalid.
PKLaserInfo* laser_at(int laser);

// Fields split at commas.
std::vector<std::string> split(const std::string& text);

// The module's replies read into `m`: the information (0; 1 when it says
// no module is there), the laser status and the optics; -1 after the
// message of the missing field.
int parse_module_info(LaserModuleInfo* m, const std::string& reply);
int parse_laser_status(LaserModuleInfo* m, const std::string& reply);
int parse_optics(LaserModuleInfo* m, const std::string& reply);
// The spot sizes file's lines read into the lasers' beam radii.
void read_spot_sizes(LaserModuleInfo* m, FILE* in);
// Frees the lasers and their tables (the record stays).
void free_lasers(LaserModuleInfo* m);

// Spot sizes, once per run: gives the lasers their tables, reads the file.
void init_spot_tables(LaserModuleInfo* m);
void free_spot_tables(LaserModuleInfo* m);
// The dialog's modified flag cleared and its Save button disabled.
void spot_sizes_saved();

// Live spot preview state is dropped with the module in tests.
void reset_preview();

}  // namespace pk
