#pragma once
// Controller settings of the instrument's optional parts that the hardware
// designs use: a stage travel that holds a plate and a three-mirror
// polychroic turret on the simulated control unit (its COM2).

#include <string>

#include "ct_test/controller_ini.hpp"

namespace hardware_rig {

// Mirror ids 0, 2 and 5; the unit started at position 3 is at id 2, "Dual".
inline const char* const kTurret =
    "[Olympus Control Unit]\nMotorized Mirror Unit = 1\nOlympus Control Channel = 2\n"
    "[Mirror Turret Motor]\nNumber of Filters = 3\n"
    "Mirror1 = 0, Quad, 410, 400-420, 430-460\n"
    "Mirror2 = 2, Dual, 440, 430-450, 460-500\n"
    "Mirror3 = 5, Triple, 405, 395-415, 420-700\n";

// X and Y travel wider than a plate, Z on motor 3.
inline std::string plate_stage() {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           ct_test::ini::axis("X Axis Motor", "X", 1, 60000) +
           ct_test::ini::axis("Y Axis Motor", "Y", 2, 40000) +
           ct_test::ini::axis("Z Axis Motor", "Z", 3, 300);
}

}  // namespace hardware_rig
