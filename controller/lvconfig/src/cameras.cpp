// The camera questions, the camera sections and the camera-driver file.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "ask.hpp"
#include "lvconfig/wizard.hpp"
#include "mc770/cfg.h"

namespace lvconfig {

namespace {

// Asks how many cameras there are and what type each is, then brings the INI sections and the
// camera-driver file into line with the answers. cameras() records the types in cameras_, has
// camera_sections() add missing INI sections and pvcam_camera() fill the driver file, then removes
// surplus sections and settles the buffer size and control model. camera_values() later walks
// cameras_ in the same order to write the values that depend on type, so it has to run after
// cameras(). Both number the INI sections by adding up sections_of() for each camera, and the two
// counts must stay in step.
struct CameraKind {
    int type;
    const char* name;   // shown in the list; null when only accepted
    const char* pvcam;  // name in PVCAM.INI; null for cameras it does not drive
    // INI sections the camera takes up. After a first camera with two, the next camera starts at
    // "Camera 3".
    int sections;
};

// The set of types the wizard accepts: a number without a row, such as 6, is refused. Rows are
// found by type, not by name, since 11 and 12 share a name, as do 15 and 16.
const CameraKind kCameras[] = {
    {0, nullptr, nullptr, 1},
    {1, nullptr, nullptr, 1},
    {2, nullptr, nullptr, 1},
    {3, nullptr, "PXL", 1},
    {4, "Quantix", "Quantix", 1},
    {5, nullptr, nullptr, 1},
    {7, nullptr, nullptr, 1},
    {8, "CH350", "CH350", 1},
    {9, nullptr, "Micromax_Interline", 1},
    {10, "CoolSNAP_FX", "CoolSNAP_FX", 1},
    {11, "CoolSNAP_HQ", "CoolSNAP_HQ", 1},
    {12, "CoolSNAP_HQ", "CoolSNAP_HQ", 1},
    {13, "CoolSNAP_EZ2", "CoolSNAP_EZ2", 1},
    {14, "CoolSNAP_ES2", "CoolSNAP_ES2", 1},
    {15, "CoolSNAP_HQ2", "CoolSNAP_HQ2", 1},
    {16, "CoolSNAP_HQ2", "CoolSNAP_HQ2", 1},
    {17, "CoolSNAP_CF2", "CoolSNAP_CF2", 1},
    {100, "Cascade_512", "Cascade_512", 2},
    {105, "Cascade2_512", "Cascade2_512", 2},
    {106, "Cascade2_1K", "Cascade2_1K", 2},
    {107, "QuantEM", "QuantEM", 2},
    {108, "Evolve_512", "Evolve_512", 2},
    {109, "Evolve_512_DELTA", "Evolve_512_DELTA", 2},
    {200, "EDGE_sCMOS", nullptr, 1},
};

const CameraKind* kind_of(int type) {
    for (const CameraKind& k : kCameras)
        if (k.type == type) return &k;
    return nullptr;
}

// An unknown type counts as one section, so the section numbering still moves on.
int sections_of(int type) {
    const CameraKind* k = kind_of(type);
    return k ? k->sections : 1;
}

// [Camera] for the first section overall, "Camera %d" for the others.
std::string camera_section(int n) {
    return n == 1 ? std::string("Camera") : numbered("Camera", n);
}

// Section headers are searched with their brackets so that keys such as
// "Camera Trigger Control" do not pass for a [Camera] section.
std::string header(const std::string& section) {
    return "[" + section + "]";
}

void show_camera_list(int camera) {
    std::printf("\nCamera %d Type:\n", camera);
    // Printed by hand because the row for type 0 has a null name, which the loop skips.
    std::printf(" %4d. None\n", 0);
    for (const CameraKind& k : kCameras) {
        if (!k.name) continue;
        if (k.type == 12)
            std::printf(" %4d. \"%s_TBK\" (HQ for TBK, May 2004)\n", k.type, k.name);
        else if (k.type == 15)
            std::printf(" %4d. \"%s\" (2007)\n", k.type, k.name);
        else if (k.type == 16)
            std::printf(" %4d. \"%s_TBK\" (Not Available)\n", k.type, k.name);
        else
            std::printf(" %4d. \"%s\"\n", k.type, k.name);
    }
}

struct CameraValues {
    const char* temperature;
    // The transforms are for the camera's first and second section; a camera with one section uses
    // only the first. The skip value serves both columns and rows.
    int transform_first, transform_second, skip;
};

CameraValues values_for(int type) {
    switch (type) {
        case 1:
        case 7:
        case 8:
            return {"-40.00", 2, 2, 2};
        case 3:
        case 5:
            return {"-25.00", 2, 2, 2};
        case 4:
            return {"-30.00", 2, 2, 2};
        case 10:
        case 11:
            return {"-30.00", 2, 2, 0};
        case 12:
        case 15:
        case 16:
            return {"-25.00", 2, 2, 0};
        case 13:
        case 14:
        case 17:
            return {"0.00", 2, 2, 0};
        case 100:
            return {"-30.00", 0, 2, 0};
        case 105:
            return {"-70.00", 0, 2, 0};
        case 106:
            return {"-55.00", 0, 2, 0};
        case 107:
            return {"-30.00", 0, 0, 0};
        case 108:
            return {"-85.00", 5, 6, 0};
        case 109:
            return {"-80.00", 5, 6, 0};
        case 200:
            return {"5.00", 2, 2, 0};
        // Reached by the accepted types 0, 2 and 9.
        default:
            return {"-10.00", 2, 2, 0};
    }
}

}  // namespace

void Wizard::camera_sections(int camera, int type, int first_section) {
    // Starting values for a new section. cameras() later sets the buffer size and camera_values()
    // the other eight keys.
    static const char* const kLines[] = {
        "Camera Type = 0",  "Binning Method = 0", "Bias Level = 0. 0. 0. 0. 0. 0. 0. 0.",
        "Offset = 50.",     "Temperature = -15.", "Readout Transform = 2",
        "Skip Columns = 0", "Skip Rows = 0",      "Buffer Size Mb = 32"};
    for (int s = 0; s < sections_of(type); ++s) {
        std::string section = camera_section(first_section + s);
        // A section that exists keeps its values, so they can serve as defaults for the questions.
        if (found(loc_.ini, header(section))) continue;
        std::fprintf(stderr, "Adding [%s] section to %s.\n", section.c_str(), loc_.ini.c_str());
        if (!append_section(loc_.ini, section)) {
            std::fprintf(stderr, "Error adding section for camera %d.\n", camera);
            // Without its header the section has nowhere to take the lines, so they are skipped
            // and the next section is tried.
            continue;
        }
        // Each line goes right after the header, so the last one goes first
        // and the section reads in the order of the list.
        for (int i = static_cast<int>(std::size(kLines)) - 1; i >= 0; --i) {
            int result = 0;
            CFG_iInsertLineAfterSection(loc_.ini.c_str(), section.c_str(), kLines[i], &result, 0);
            if (!result) std::fprintf(stderr, "Error adding field to %s.\n", section.c_str());
        }
    }
}

// The type must have a driver-file name, which cameras() checks before the call. The camera number
// counts all cameras and is used in messages; pvcam_number counts only those in the driver file.
// With type 200 first and type 4 second, camera 2 gets [Camera_1].
void Wizard::pvcam_camera(int camera, int pvcam_number, int type, int* previous_port) {
    const CameraKind* kind = kind_of(type);
    const std::string file = loc_.pvcam;
    const std::string section = "Camera_" + std::to_string(pvcam_number);
    if (!found(file, header(section))) {
        std::fprintf(stderr, "Adding [%s] section for %s.\n", section.c_str(), kind->pvcam);
        if (!append_section(file, section))
            std::fprintf(stderr, "Error adding PVCam section for camera %d.\n", camera);
    }
    auto put = [&](const char* key, const std::string& value) {
        CFG_iWriteField(file.c_str(), section.c_str(), key, value.c_str(), 1, 1, 0, 0);
    };
    put("Name", kind->pvcam);
    put("Type", type == 9 ? "1" : "0");

    std::string driver;
    // These two types have a fixed driver, so the card question is left out.
    if (type == 108 || type == 109) {
        driver = "pm1394wdf.sys";
    } else {
        char answer[WIZ_ANSWER_SIZE];
        int card = 1;
        for (;;) {
            std::printf("\nCamera controller card interface type:\n");
            std::printf("    %d. PCI.\n", 1);
            std::printf("    %d. PCIe.\n", 2);
            int value = card;
            if (WIZ_iAskInteger(answer, 1, 0, card, &value) == 1 && (value == 1 || value == 2)) {
                card = value;
                break;
            }
            std::fputs("Unrecognized answer. Try again.\n", stdout);
            card = 1;
        }
        driver = card == 2 ? "pmpcie.sys" : "pmwdm2k.sys";
    }
    put("Driver", driver);

    char text[256];
    // The port already in the file becomes the default answer.
    int port = 0;
    CFG_iReadField(file.c_str(), section.c_str(), "Port", text, CFG_INT, &port, nullptr, nullptr,
                   nullptr, 0);
    char answer[WIZ_ANSWER_SIZE];
    for (;;) {
        std::printf("\nWhich port is this camera on? [%d]: ", port);
        int value = port;
        if (WIZ_iAskInteger(answer, 0, 1, port, &value) != 1) continue;
        // An empty answer returns the default, so this also catches a bad port from the file: a
        // stored 5 is refused once and the question comes back with 0.
        if (value > 1) {
            std::printf("Invalid camera port entry, value must be either 0 or 1!\n");
            port = 0;
            continue;
        }
        int chosen = value == 1 ? 1 : 0;
        // The caller starts previous_port at -1, which matches neither port, so the first camera
        // here can take either. If it took port 1, a second answer of 1 is refused and 0 is
        // offered instead.
        if (chosen == *previous_port) {
            std::printf("Invalid camera port entry, port %d has already been configured!\n",
                        *previous_port);
            port = chosen == 0 ? 1 : 0;
            continue;
        }
        port = chosen;
        break;
    }
    put("Port", port == 1 ? "1" : "0");
    *previous_port = port;
}

void Wizard::cameras() {
    // The default count: changes of camera type over the existing sections.
    int count = 0, previous = 0;
    // The two sections of one camera hold the same type and count once: types 108, 108 and 4 give
    // a default of 2. Because previous starts at 0, a leading section of type 0 is not counted.
    for (int n = 1; found(loc_.ini, header(camera_section(n))); ++n) {
        int type = read_int(camera_section(n), "Camera Type", 0);
        if (type != previous) ++count;
        previous = type;
    }
    // When no camera was counted the default is 0, which is not allowed, so an empty answer brings
    // the question back.
    count = ask_list(
        [count] {
            std::printf("\nNumber of cameras physically attached to the controller [%d]? ", count);
        },
        count, [](int v) { return v >= 1 && v <= 4; }, "Invalid answer. Try again.\n", 0);

    cameras_.clear();
    // The next unused INI section, the cameras entered in the driver file so far, and no port
    // taken yet.
    int section = 1, pvcam_count = 0, previous_port = -1;
    for (int k = 1; k <= count; ++k) {
        // The default comes from the section this camera will start at, which depends on the types
        // chosen before it. If camera 1 is now a 108, camera 2 reads "Camera 3", whatever camera
        // held that section earlier.
        int current = read_int(camera_section(section), "Camera Type", 0);
        int type;
        char answer[WIZ_ANSWER_SIZE];
        for (;;) {
            show_camera_list(k);
            int value = current;
            if (WIZ_iAskInteger(answer, 1, 1, current, &value) != 1) continue;
            // Type 108, for example, is accepted as the only camera or as the second, but not as
            // the first of two.
            if (value >= 105 && value <= 109 && k == 1 && count >= 2) {
                std::fputs(
                    "An EMCCD camera can not be the first camera in a dual camera system. Try "
                    "again.\n",
                    stdout);
                continue;
            }
            // Past this check kind_of() cannot return null for the chosen type, which the
            // driver-file test below relies on.
            if (!kind_of(value)) {
                std::fputs("Invalid answer. Try again.\n", stdout);
                continue;
            }
            type = value;
            break;
        }
        cameras_.push_back(type);
        camera_sections(k, type, section);
        if (kind_of(type)->pvcam) pvcam_camera(k, ++pvcam_count, type, &previous_port);
        section += sections_of(type);
    }

    // Sections of cameras no longer attached.
    while (CFG_iRemoveEntireSection(loc_.ini.c_str(), camera_section(section).c_str(), 0) == 0)
        ++section;

    if (pvcam_count == 0) {
        // Emptied where it exists, never through a link; the wizard creates no file.
        int fd = open(loc_.pvcam.c_str(),
                      O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        // Opening with O_TRUNC has already emptied the file, so closing it is all that is left. A
        // missing file needs no message; a symbolic link makes the open fail and is reported.
        if (fd >= 0)
            close(fd);
        else if (errno != ENOENT)
            std::fprintf(stderr, "Unable to empty %s: %s.\n", loc_.pvcam.c_str(),
                         std::strerror(errno));
    } else if (pvcam_count == 1) {
        // Only [Camera_1] is in use now, so a second section from an earlier set-up is removed.
        CFG_iRemoveEntireSection(loc_.pvcam.c_str(), "Camera_2", 0);
    }

    // The first section's value is applied to all of them. A missing value reads as 0 and becomes
    // 8, and 2000 becomes 1024.
    int buffer = read_int("Camera", "Buffer Size Mb", 0);
    if (buffer < 8 || buffer > 1024) {
        std::printf("Invalid camera buffer size %d (max allowed=%d). Using boundary condition.\n",
                    buffer, 1024);
        buffer = buffer < 8 ? 8 : 1024;
    }
    // Runs on across cameras: types 4 and 108 take sections 1, 2 and 3.
    int n = 1;
    for (int type : cameras_)
        for (int s = 0; s < sections_of(type); ++s)
            set_int(camera_section(n++), "Buffer Size Mb", buffer);

    const char* const mic = "Microscope Configuration";
    state_.cameraControlModel = 0;
    // micType must already be set by an earlier group. Only type 4 gets the question; types 1 to 3
    // get model 0 without one, and for other values neither key is written.
    if (state_.micType == 4) {
        // A stored model other than 0 or 1 is no usable default: an empty answer then repeats the
        // question.
        int model = ask_list(
            [] {
                std::printf("\nCamera Control Model Types:\n");
                std::printf("    %d. Conventional\n", 0);
                std::printf("    %d. Fast\n", 1);
            },
            read_int(mic, "Camera Control Model", 0), [](int v) { return v == 0 || v == 1; },
            "Unrecognized answer. Try again.\n");
        set_int(mic, "Camera Control Model", model);
        set("MIC", "Camera Trigger Control", model == 1 ? "2 2 -2 -2" : "2 2 2 2");
        state_.cameraControlModel = model;
    } else if (state_.micType >= 1 && state_.micType <= 3) {
        set_int(mic, "Camera Control Model", 0);
        set("MIC", "Camera Trigger Control", "2 2 2 -1");
    }
}

void Wizard::camera_values() {
    int n = 1;
    for (int type : cameras_) {
        CameraValues v = values_for(type);
        for (int s = 0; s < sections_of(type); ++s) {
            std::string section = camera_section(n++);
            // Type 105, for example, gets transform 0 in its first section and 2 in its second.
            int transform = s == 0 ? v.transform_first : v.transform_second;
            // A section added by cameras() holds type 0 until this point. Both sections of a
            // camera get the same type, which lets a later run count them as one camera.
            set_int(section, "Camera Type", type);
            set(section, "Offset", "50.0");
            set(section, "Binning Method", "HW");
            set(section, "Temperature", v.temperature);
            set_int(section, "Readout Transform", transform);
            set_int(section, "Skip Columns", v.skip);
            set_int(section, "Skip Rows", v.skip);
            set(section, "Offset", "50");
            set(section, "Bias Level", "0. 0. 0. 0. 0. 0. 0. 0.");
        }
    }
}

}  // namespace lvconfig
