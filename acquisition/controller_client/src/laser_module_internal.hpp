#pragma once
// Shared inside the laser module: the module record, its parsers and the
// spot tables.

#include <cstdio>
#include <string>
#include <vector>

#include "controller_client/laser_module.h"
#include "controller_client/laser_module_messages.hpp"

namespace pk {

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

}  // namespace pk
