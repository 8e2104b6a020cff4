#pragma once
// INI sections of simulated stage axes and filter wheels for controller tests.

#include <string>

namespace ct_test::ini {

// A motorized stage axis travelling from -travel to +travel.
inline std::string axis(const char* section, const char* name, int number, int travel,
                        const std::string& extra = "", int velocity = 40000) {
    const std::string v = std::to_string(velocity);
    return std::string("[") + section + "]\nAxis Name = " + name +
           "\nMotor Number = " + std::to_string(number) +
           "\nMotion Source = Motorized\nPosition Known = TRUE\nMinimum Position = " +
           std::to_string(-travel) + "\nMaximum Position = " + std::to_string(travel) +
           "\nFull Travel = " + std::to_string(2 * travel) + "\nVelocity Table = " + v + " " + v +
           " " + v + " " + v +
           "\nAcceleration Table = 100000 100000 100000 100000\nBase Velocity = 2000\n" + extra;
}

// A six-position filter wheel on a motor channel.
inline std::string wheel(const char* section, const char* name, int channel, const char* type,
                         const char* names = "A B C D E F", const char* values = "1 2 3 4 5 6",
                         const std::string& extra = "") {
    return std::string("[") + section + "]\nFilter Name = " + name +
           "\nMotor Number = " + std::to_string(channel) + "\nMotor Type = " + type +
           "\nMotion Source = Motorized\nPosition Known = TRUE\nFull Travel = 6\n"
           "Min Limit Switch = 1\nBase Velocity = 10\nVelocity Table = 40 40 40 40\n"
           "Acceleration Table = 400 400 400 400\nNumber of Filters = 6\nFilter Names = " +
           names + "\nFilter Values 1 = " + values +
           "\nFilter Pos = 0 1 2 3 4 5\nHome Position Offset = 0\nLight Source Type = 100\n" +
           extra;
}

}  // namespace ct_test::ini
