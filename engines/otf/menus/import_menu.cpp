// Shared body of the picture-import menus.
#include "import_menu.hpp"

#include <cstdlib>
#include <string>

#include "formkit/formkit.h"
#include "runutils/ct_run_utils.h"
#include "yqp/yqp.hpp"

namespace importmenu {
namespace {

// Runs an import menu from a Spec table: run registers one option per Field, proposes an output
// name and enters tbk::tbkiomenu with the two hooks set. The hooks receive just the descriptor, so
// they reach the table through g_spec, which run sets first. The index of a Field doubles as its
// option index, in run as in the layout.
const Spec* g_spec = nullptr;
// The input name the output was last derived from. It starts empty, so an empty name counts as
// unchanged and the start-up proposal stays.
std::string g_remembered;

void personal(tbk::MenuDescriptor* d) {
    int controls = 0;
    for (int i = 0; i < g_spec->count; ++i) controls += g_spec->fields[i].caption != nullptr;
    // Two controls share a row of four cells, rounded up: five controls give (5 + 1) / 2 = 3 rows.
    WMStartTable((controls + 1) / 2, 4, 0);
    int cells = 0;
    for (int i = 0; i < g_spec->count; ++i) {
        const Field& f = g_spec->fields[i];
        // A field without caption is skipped here but still has an option, so i must go on
        // counting it.
        if (!f.caption) continue;
        WMAddInfoButton(f.caption, const_cast<char*>(f.key));
        if (f.kind == tbk::kToggle)
            WMAddToggleButton("", tbk::option_ints(*d, i), nullptr, nullptr, 1, tbk::kFieldMask);
        else if (f.kind == tbk::kInteger)
            WMAddIntField(tbk::option_ints(*d, i), 1, 8, 10, nullptr, nullptr, nullptr, nullptr,
                          nullptr, 1, tbk::kFieldMask);
        else
            WMAddFloatField(tbk::option_reals(*d, i), 1, 8, 12, nullptr, nullptr, nullptr, nullptr,
                            nullptr, 1, tbk::kFieldMask);
        cells += 2;
    }
    // Fills up the last row: five controls take 10 cells, and two blanks make 12.
    while (cells % 4) {
        WMAddBoldLabel(" ");
        ++cells;
    }
    WMEndTable();
    WMNewRow();
    CTRunRegisterPgm(g_spec->register_name, firstshell, nullptr);
}

void personal_newregion(tbk::MenuDescriptor* d) {
    const std::string name = tbk::trimmed_text(d->slots[0].name);
    // Without this test, a repeated call for the same input would overwrite an output name typed
    // by the user.
    if (name == g_remembered) return;
    tbk::set_text(d->slots[1].name, g_spec->output(name, false));
    g_remembered = name;
    if (baseshell) WMUpdateGroup(-1);
}

}  // namespace

void run(int argc, char** argv, const Spec& spec) {
    g_spec = &spec;
    yqp::set_args(argc, argv);
    static tbk::MenuDescriptor d;
    for (int i = 0; i < spec.count; ++i) {
        const Field& f = spec.fields[i];
        // personal uses i where this uses o, so d must hold no options before the loop.
        const int o = tbk::add_option(d, f.kind, f.word);
        if (f.kind == tbk::kReal)
            tbk::option_reals(d, o)[0] = float(f.initial);
        else
            tbk::option_ints(d, o)[0] = int(f.initial);
    }
    char input[tbk::kText] = {};
    yqp::getline(input, tbk::kText - 1, "", 1);
    const std::string name = tbk::trimmed_text(input);
    const char* data = std::getenv("LV_DATA");
    const std::string pattern = data && *data ? std::string(data) + "/*" : "/*";
    tbk::set_slot(d, 1, tbk::kInputFile, spec.input_label, name.c_str(), pattern.c_str());
    tbk::set_slot(d, 2, tbk::kOutputImage, "LV File", spec.output(name, true).c_str(), "");
    d.hooks.personal = personal;
    d.hooks.personal_newregion = personal_newregion;
    tbk::tbkiomenu(spec.title, "", spec.help, spec.program, d);
}

}  // namespace importmenu
