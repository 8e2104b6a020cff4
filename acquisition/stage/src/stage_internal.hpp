#pragma once
// Helpers shared by the stage sources: the program record's stage fields,
// the dispatcher, dialogs and the debug switches.

namespace stage {

// The current stage coordinates (a dummy before the record is published).
float& x();
float& y();
float& z();
// gcPCResponse, or NULL before the record is published.
char* response();

void set_status(int value);
int status();

// Dispatches a formatted command line; 1 when it succeeded. The status is
// left as the command set it.
int send(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for "IC <command>".
int controller(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Dispatches a notification; the caller's status is kept.
void notify(const char* line);

bool debug_on();
bool verbose_on();
// Modal error dialog.
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Empties the table and frees it (tests).
void reset_point_table();
// Back to the start values: marks unset, LMC on (tests).
void reset_stage_controls();

}  // namespace stage
