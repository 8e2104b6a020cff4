#pragma once
// What the designer's option and action dialogs share.

#include <stdio.h>

#include <string>

#include "experiment/designer_dialogs.h"

namespace designer_dialogs {

// Records a control for control().
Widget keep(Control which, Widget w);
// A label whose "%c" reads as the micro sign (ISO 8859-1 code 181).
std::string micro(const char* format);
// A label of the dialog, with an optional tool tip.
Widget label(const char* text, const char* tooltip = nullptr);
// Stores the value and saves the user settings file.
void save_setting_int(const char* key, int value);
void save_setting_bool(const char* key, int value);
void save_setting_float(const char* key, int decimals, float value);

}  // namespace designer_dialogs
