// IseeImportMenu: the menu front end of the ISee converter isee2lv.
#include "import_menu.hpp"

namespace {

// The name without a final three-character extension.
std::string output(const std::string& input, bool upper) {
    // The cut needs a dot exactly four characters from the end: "run.dat" becomes "run_ise.lv",
    // while "run.tiff" keeps its ending and becomes "run.tiff_ise.lv".
    std::string base = input;
    if (base.size() >= 4 && base[base.size() - 4] == '.') base.resize(base.size() - 4);
    return base + (upper ? "_ISE.lv" : "_ise.lv");
}

// Each row gives a label, a help topic, a kind, a switch and a starting value. The row for "-v"
// has null for label and help, so a loop over the rows must allow for null there.
const importmenu::Field kFields[] = {
    {"Convert Series", "IseeImportMenu ConvertSeries", tbk::kToggle, "-list", 0},
    {"Wavelength  (nm)", "IseeImportMenu Wavelength", tbk::kInteger, "-w1 0", 510},
    {nullptr, nullptr, tbk::kToggle, "-v", 0},
    {"X Spacing (um)", "IseeImportMenu XSpacing", tbk::kReal, "-dx 0", 0},
    {"Y Spacing (um)", "IseeImportMenu YSpacing", tbk::kReal, "-dy 0", 0},
    {"Z Step Size (um)", "IseeImportMenu ZSpacing", tbk::kReal, "-dz 0", 0},
    {"Lens ID", "IseeImportMenu LensID", tbk::kInteger, "-id 0", 0},
};

}  // namespace

int main(int argc, char** argv) {
    // The 7 is the row count of kFields, written by hand; adding or removing a row means changing
    // it here too.
    const importmenu::Spec spec{"Convert InoVision ISee to Lumenvale",
                                "IseeImportMenu",
                                "isee2lv",
                                "ConvertISeeToLV",
                                "ISee File",
                                output,
                                kFields,
                                7};
    importmenu::run(argc, argv, spec);
}
