#pragma once
// INI sections of simulated stage axes, filter wheels, cameras, shutters and
// lamps for controller tests.

#include <string>
#include <vector>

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

// Stage X, Y, Z on motor channels 1..3 and the EX, EM, ND wheels on 4..6,
// each wheel with the given filter values.
inline std::string stage_and_wheels(const char* ex_values, const char* em_values,
                                    const char* nd_values = "1 2 3 4 5 6") {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", "A B C D E F", ex_values) +
           wheel("Emission Filter Wheel", "EM", 5, "10003", "A B C D E F", em_values) +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001", "A B C D E F", nd_values);
}

// Stage X, Y, Z on motor channels 1..3 and the EX, EM, ND and eyepiece
// wheels on 4..7 with named filters ("names" and "values" of six each); the
// emission wheel also carries an extra filter set, so that the controller
// reports two emission sets (`em_set` is its name).
struct NamedWheels {
    const char* ex_names;
    const char* ex_values;
    const char* em_names;
    const char* em_values;
    const char* nd_names;
    const char* nd_values;
    const char* ep_names;
    const char* ep_values;
    const char* em_set = "set-two";
    const char* em_set_names = nullptr;  // the extra set's names (em_names when null)
};
inline std::string stage_and_named_wheels(const NamedWheels& w) {
    return "[Stage Configuration]\nNumber of X Motors = 1\nNumber of Y Motors = 1\n"
           "Number of Z Motors = 1\n" +
           axis("X Axis Motor", "X", 1, 5000) + axis("Y Axis Motor", "Y", 2, 4000) +
           axis("Z Axis Motor", "Z", 3, 300) +
           "[Filter Wheel Configuration]\nNumber of ND Filter Wheels = 1\n"
           "Number of EX Filter Wheels = 1\nNumber of EM Filter Wheels = 1\n"
           "Number of EP Filter Wheels = 1\nNumber of Extra EM Filter Sets = 1\n"
           "Active EM Filter Set ID = 0\n" +
           wheel("Excitation Filter Wheel", "EX", 4, "10002", w.ex_names, w.ex_values) +
           wheel("Emission Filter Wheel", "EM", 5, "10003", w.em_names, w.em_values,
                 "Filter Set Name = Standard\n") +
           "[Extra Emission Filter Set 1]\nFilter Set Name = " + w.em_set +
           "\nLight Source Type = 100\nNumber of Filters = 6\nFilter Names = " +
           (w.em_set_names ? w.em_set_names : w.em_names) + "\nFilter Values 1 = " + w.em_values +
           "\nFilter Pos = 0 1 2 3 4 5\nHome Position Offset = 0\n" +
           wheel("Neutral Density Filter Wheel", "ND", 6, "10001", w.nd_names, w.nd_values) +
           wheel("Eyepiece Filter Wheel", "EP", 7, "10004", w.ep_names, w.ep_values);
}

// A fluorescence illuminator with a field stop, a Kohler/critical switch and
// a cell-viability filter on full-step motor channels `first` .. `first` + 2,
// and a beam concentrator on power output `concentrator`. With `tirf` it is
// the type 4 illuminator of a laser system: the TIRF depth motor (homed on its
// hard stop by its encoder), the back-aperture focus (TIRF Z) motor and the
// two half-wave plates follow on `first` + 3 .. `first` + 6. The simulated
// stage takes illuminator_sim_options(first, concentrator, tirf) for them.
inline std::string illuminator(int first, int concentrator, bool tirf = false) {
    auto motor = [](const char* name, int channel, const char* range) {
        return std::string("[") + name +
               "]\nDistance Per Revolution = 200\nSteps per Revolution = 200\nMotor Number = " +
               std::to_string(channel) + "\n" + range;
    };
    const char* to_switch = "Minimum Position = 0\nMaximum Position = 200\nHoming Move = -300\n";
    std::string text = std::string("[Fluorescence Illuminator]\nType = ") + (tirf ? "4" : "3") +
                       "\n" + motor("Field Stop Motor", first, to_switch) +
                       motor("Kohler Critical Motor", first + 1,
                             "Minimum Position = -50\nMaximum Position = 0\nHoming Move = 300\n") +
                       motor("Broadband CVF Motor", first + 2, to_switch);
    if (tirf)
        text += motor("Tirf Motor", first + 3,
                      "Encoder Counts per Revolution = 800\nHoming Move = -50\n"
                      "Minimum Position = 0\nMaximum Position = 1000\n"
                      "Minimum TIRF Position = 10\nMaximum TIRF Position = 900\n") +
                motor("Tirf Z Motor", first + 4, to_switch) +
                motor("Tirf Half Wave 1 Motor", first + 5, to_switch) +
                motor("Tirf Half Wave 2 Motor", first + 6, to_switch);
    return text + "[Beam Concentrator]\nMotor Number = " + std::to_string(concentrator) +
           "\nDelay = 150\n";
}
inline std::vector<std::string> illuminator_sim_options(int first, int concentrator,
                                                        bool tirf = false) {
    const std::string c0 = std::to_string(first), c1 = std::to_string(first + 1),
                      c2 = std::to_string(first + 2);
    std::vector<std::string> options = {
        "--full-step", c0 + "=-500:1500:-100:x", "--full-step",    c1 + "=-500:500:x:200",
        "--full-step", c2 + "=-500:1500:-100:x", "--concentrator", std::to_string(concentrator)};
    if (tirf) {
        options.insert(options.end(), {"--full-step", std::to_string(first + 3) + "=-20:2000"});
        for (int channel = first + 4; channel <= first + 6; channel++)
            options.insert(options.end(),
                           {"--full-step", std::to_string(channel) + "=-500:1500:-100:x"});
    }
    return options;
}

// An emulated arc lamp as lamp `number`; the [Microscope] section needs
// "Number of Lamps" as well.
inline std::string emulated_lamp(int number, const char* name) {
    return "[Lamp " + std::to_string(number) + "]\nInterface = Emulated\nName = " + name + "\n";
}

// Two emulated cameras (the emulator always opens two).
inline std::string emulated_cameras() {
    return "[Camera]\nCamera Type = 99\n[Camera 2]\nCamera Type = 99\n";
}

// The I/O board with two illumination shutters on its channels 1 and 2.
inline std::string board_with_two_shutters() {
    return "[MIC]\nChassis Model = 4\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 2\n"
           "Number of Emission Shutters = 0\n"
           "[Illumination Shutter 1]\nShutter Name = Arc\nController Type = 4\nChannel = 1\n"
           "Light Source Type = 100\n"
           "[Illumination Shutter 2]\nShutter Name = Lamp\nController Type = 4\nChannel = 2\n"
           "Light Source Type = 100\n";
}

// The I/O board with the illumination shutters Epi (epi-fluorescence lamp),
// Trans (transmitted light) and Laser on its channels 1..3 and one camera
// shutter on channel 4.
inline std::string board_with_epi_trans_laser_and_camera_shutters() {
    auto shutter = [](const char* section, const char* name, int channel, int type) {
        return std::string("[") + section + "]\nShutter Name = " + name +
               "\nController Type = 4\nChannel = " + std::to_string(channel) +
               "\nLight Source Type = " + std::to_string(type) + "\n";
    };
    return "[MIC]\nChassis Model = 4\n"
           "[Shutter Configuration]\nNumber of Illumination Shutters = 3\n"
           "Number of Emission Shutters = 1\n" +
           shutter("Illumination Shutter 1", "Epi", 1, 100) +
           shutter("Illumination Shutter 2", "Trans", 2, 102) +
           shutter("Illumination Shutter 3", "Laser", 3, 104) +
           shutter("Emission Shutter 1", "Camera", 4, 110);
}

}  // namespace ct_test::ini
