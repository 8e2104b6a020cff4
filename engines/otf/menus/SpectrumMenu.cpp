// SpectrumMenu: the menu front end of powspect.
#include <cstdlib>
#include <string>

#include "formkit/formkit.h"
#include "yqp/tbkiomenu.hpp"
#include "yqp/yqp.hpp"

namespace {

// Describes a powspect job to the form framework and hands it over. main registers the options
// with their start values, fills the input and output slots, hangs the two hooks on the descriptor
// and ends in tbk::tbkiomenu. The enumerators are the option indices, so their order has to match
// the add_option calls in main. The hooks share nothing but the descriptor: one lays out the
// option controls, the other derives the file names from the input name.
enum Option { kSub, kSpace, kPower, kNorm, kWindow, kBin };

void personal(tbk::MenuDescriptor* d) {
    // Five rows of three cells: caption, control, then a blank label or a hint. The fifteen WMAdd
    // calls below fill them in sequence, so dropping a blank label would shift what follows. kBin
    // has no control here and keeps the 1 from main.
    WMStartTable(5, 3, 0);
    WMAddInfoButton("Subtract Background", const_cast<char*>("sub"));
    WMAddToggleButton("", tbk::option_ints(*d, kSub), nullptr, nullptr, 1, tbk::kFieldMask);
    WMAddBoldLabel(" ");
    WMAddInfoButton("Column Separator", const_cast<char*>("columnsep"));
    WMAddCharField(tbk::option_text(*d, kSpace), 2, 3, nullptr, nullptr, 1, tbk::kFieldMask);
    WMAddInfoButton("(t=tab, s=space, `,`=comma)", const_cast<char*>("columntypes"));
    WMAddInfoButton("Scaling Power for Result", const_cast<char*>("power"));
    WMAddFloatField(tbk::option_reals(*d, kPower), 1, 8, 12, nullptr, nullptr, nullptr, nullptr,
                    nullptr, 1, tbk::kFieldMask);
    WMAddBoldLabel(" ");
    WMAddInfoButton("Normalize Results to One", const_cast<char*>("norm"));
    WMAddToggleButton("", tbk::option_ints(*d, kNorm), nullptr, nullptr, 1, tbk::kFieldMask);
    WMAddBoldLabel(" ");
    WMAddInfoButton("Apply Window", const_cast<char*>("wind"));
    WMAddToggleButton("", tbk::option_ints(*d, kWindow), nullptr, nullptr, 1, tbk::kFieldMask);
    WMAddBoldLabel(" ");
    WMEndTable();
    WMNewRow();
}

void personal_newinput(tbk::MenuDescriptor* d) {
    const std::string in = tbk::trimmed_text(d->slots[0].name);
    // The extension stays in the name: img.lv gives img.lv_spt.sh, img.lv_spt.log and
    // img.lv_spt.tab.
    tbk::set_text(d->comfile, in + "_spt.sh");
    tbk::set_text(d->logfile, in + "_spt.log");
    tbk::set_text(d->slots[1].name, in + "_spt.tab");
    if (baseshell) WMUpdateGroup(-1);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before get_charswitch, which takes no argument list of its own.
    yqp::set_args(argc, argv);
    // Static, because the controls made in personal are given pointers into its option values.
    static tbk::MenuDescriptor d;
    tbk::add_option(d, tbk::kToggle, "-sub");
    tbk::add_option(d, tbk::kTextOption, "-space=");
    tbk::add_option(d, tbk::kReal, "-power=");
    tbk::add_option(d, tbk::kToggle, "-norm");
    tbk::add_option(d, tbk::kToggle, "-window");
    tbk::add_option(d, tbk::kInteger, "-bin=");
    tbk::option_ints(d, kSub)[0] = 1;
    tbk::set_text(tbk::option_text(d, kSpace), "t");
    tbk::option_reals(d, kPower)[0] = 0.5f;
    tbk::option_ints(d, kNorm)[0] = 1;
    tbk::option_ints(d, kWindow)[0] = 1;
    tbk::option_ints(d, kBin)[0] = 1;

    char in[tbk::kText] = {};
    // The length kText - 1 leaves the last byte of the zeroed buffer as terminator.
    yqp::get_charswitch("-in=", 4, in, tbk::kText - 1);
    const char* data = std::getenv("LV_DATA");
    const bool have = data && *data;
    const std::string folder = have ? std::string(data) : std::string();
    tbk::set_slot(d, 1, tbk::kInputImage, "In File", tbk::trimmed_text(in).c_str(),
                  have ? (folder + "/*").c_str() : "*");
    tbk::set_slot(d, 2, tbk::kOutputFile, "Spectrum File",
                  have ? (folder + "/powspect.tab").c_str() : "~/powspect.tab", "_spt");
    d.hooks.personal = personal;
    d.hooks.personal_newinput = personal_newinput;
    tbk::tbkiomenu("Calculate Spectrum", "", "SpectrumMenu", "powspect", d);
}
