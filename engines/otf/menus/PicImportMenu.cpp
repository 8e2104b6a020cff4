// PicImportMenu: the menu front end of the PIC converter pic2lv.
#include "import_menu.hpp"

namespace {

// The input's extension stays in the name: "cell.pic" becomes "cell.pic_pic.lv", or
// "cell.pic_PIC.lv" with upper set.
std::string output(const std::string& input, bool upper) {
    return input + (upper ? "_PIC.lv" : "_pic.lv");
}

// The null label and help in the "-v" row are deliberate table values, so code that walks the rows
// must accept them. The wavelengths, spacings and lens all start at 0.
const importmenu::Field kFields[] = {
    {"Split Adjacent Panels", "PicImportMenu SplitAdjacentPanels", tbk::kToggle, "-split", 0},
    {"Wavelength 1 (nm)", "PicImportMenu Wavelength1", tbk::kInteger, "-w1 0", 0},
    {"Wavelength 2 (nm)", "PicImportMenu Wavelength2", tbk::kInteger, "-w2 0", 0},
    {nullptr, nullptr, tbk::kToggle, "-v", 0},
    {"X Spacing (um)", "PicImportMenu XSpacing", tbk::kReal, "-dx 0", 0},
    {"Y Spacing (um)", "PicImportMenu YSpacing", tbk::kReal, "-dy 0", 0},
    {"Z Step Size (um)", "PicImportMenu ZStepSize", tbk::kReal, "-dz 0", 0},
    {"Lens ID", "PicImportMenu LensID", tbk::kInteger, "-id 0", 0},
};

}  // namespace

int main(int argc, char** argv) {
    // The final 8 has to follow the number of rows in kFields, because nothing here derives it
    // from the table.
    const importmenu::Spec spec{"Convert Pic to Lumenvale",
                                "PicImportMenu",
                                "pic2lv",
                                "ConvertIPicToLV",
                                "Pic File",
                                output,
                                kFields,
                                8};
    importmenu::run(argc, argv, spec);
}
