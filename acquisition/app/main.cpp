// Scanora3D: the acquisition program.

#include <cstdio>

#include "app/program.h"
#include "core/ccd_record.h"

int main(int argc, char** argv) {
    // Diagnostics keep their order with the error output, also in a log file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
#ifdef SCANORA_EMULATED_CAMERAS
    // Without a system description the emulated microscope: its two
    // cameras, the controller link's emulator, one lens and the stage.
    vSetBuiltInSystemDescription(
        "CCD_Cam_Name: emulator\nMS_Number_Lenses: 1\nMS_Lens_Names: 60x\n"
        "MS_Pixel_Sizes_1: 0.1075\nZFocus_Installed: yes\nXY_Stage_Installed: yes\n"
        "PC_Type: emulator\nNumber_Illumination_Shutters: 1\nIllumination_Shutter_Names: Epi\n"
        "Number_Camera_Shutters: 0\n");
#endif
    return iScanoraMain(argc, argv);
}
