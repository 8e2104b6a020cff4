#pragma once
// The two picture-import menus share their layout: the converter's options
// as captions and fields in a two-column table.
#include <string>

#include "yqp/tbkiomenu.hpp"

namespace importmenu {

struct Field {
    const char* caption;  // nullptr: no dialog control
    const char* key;
    int kind;
    const char* word;
    double initial;
};

struct Spec {
    const char* title;
    const char* help;
    const char* program;
    const char* register_name;
    const char* input_label;
    // The output proposal for an input name; `upper` at start-up.
    std::string (*output)(const std::string& input, bool upper);
    const Field* fields;
    int count;
};

[[noreturn]] void run(int argc, char** argv, const Spec& spec);

}  // namespace importmenu
