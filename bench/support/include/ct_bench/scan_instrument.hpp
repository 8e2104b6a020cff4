#pragma once
// The controller INI of the scan benches: emulated motors, one filter on each
// wheel and three camera sections (with the bench camera option camera 1 is
// the bench driver, 2 and 3 the emulator's).

#include <string>

namespace ct_bench {

inline std::string scan_instrument(int buffer_mb) {
    auto wheel = [](const char* section, const char* name, int number) {
        return std::string("[") + section + "]\nFilter Name = " + name +
               "\nMotor Number = " + std::to_string(number) +
               "\nMotion Source = Motorized\nPosition Known = TRUE\nNumber of Filters = 1\n"
               "Filter Names = Open\nFilter Values 1 = 525\n";
    };
    std::string cameras;
    for (const char* s : {"Camera", "Camera 2", "Camera 3"})
        cameras += std::string("[") + s +
                   "]\nCamera Type = 99\nBuffer Size Mb = " + std::to_string(buffer_mb) + "\n";
    return "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4) + wheel("Emission Filter Wheel", "EM", 5) +
           wheel("Neutral Density Filter Wheel", "ND", 6) + cameras;
}

}  // namespace ct_bench
