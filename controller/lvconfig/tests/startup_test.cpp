// Every kind of system lvconfig writes, each from a file that holds none of
// its sections yet, started by the controller against the simulated peers
// the system names: the configuration reads without a CONFIG ERROR and, on
// the USB I/O board, the client's INIT is answered and VERSION after it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ct_test/controller_launcher.hpp"
#include "ct_test/dio_card_sim.hpp"
#include "ct_test/pco_edge_sim.hpp"
#include "ct_test/pvcam_sim.hpp"
#include "ct_test/sim_peer.hpp"
#include "ct_test/usbio_sim.hpp"
#include "ct_test/work_dir.hpp"
#include "lvconfig_run.hpp"

namespace {

using lvconfig_test::field;
using lvconfig_test::Outcome;
using lvconfig_test::Root;

// The file every run starts from: no device sections at all.
const char* const kBefore =
    "[Microscope Configuration]\n"
    "Inactivity Timeout = 3600.0\n"
    "\n"
    "[MIC]\n"
    "Chassis Model = 0\n";

// The simulated devices a system needs, named one after the other:
// Peers().board().pvcam(1).
struct Peers {
    bool with_board = false;  // the USB I/O board
    int motors = 0;           // 103: the motor controller on USB; 102: on a pty behind COM<n>
    // Read only when motors is 102. The USB controller needs no COM number.
    int motors_com = 0;
    // Passed to the simulator as its command line, each flag followed by its value as a separate
    // string. Rig adds "--pty" itself for a serial controller, so the rows leave it out.
    std::vector<std::string> motor_options;  // its channels
    // A COM number that also serves as the switch: 0 means that no light engine is started.
    int light_engine_com = 0;
    bool with_laser_module = false;
    // Counts simulated PVCAM cameras, which need not equal the number of cameras answered. The
    // Cascade_512 has two sections and takes two, so with one CoolSNAP_HQ2 beside it the row asks
    // for 3.
    int pvcam_count = 0;
    bool with_pco_edge = false;
    bool with_focus_hold = false;
    bool with_dio_card = false;  // the digital I/O card of fast camera control
    // As with the light engine, 0 means that no unit is started.
    int control_unit_com = 0;

    // Like the other setters below, this returns a changed copy and leaves the object it is called
    // on as it was. The order of a chain does not decide the order of starting, which Rig::start
    // fixes.
    Peers board() const {
        return changed([](Peers& p) { p.with_board = true; });
    }
    // Sets the same motors field as serial_motors, so a system has one motor controller at most
    // and the later call in a chain wins.
    Peers usb_motors(std::vector<std::string> options) const {
        return changed([&](Peers& p) {
            p.motors = 103;
            p.motor_options = options;
        });
    }
    // The COM number has to be the one given in the row's answers, because the written
    // configuration sends the controller to that port. The serial row answers 4 and passes 4 here.
    Peers serial_motors(int com, std::vector<std::string> options) const {
        return changed([&](Peers& p) {
            p.motors = 102;
            p.motors_com = com;
            p.motor_options = options;
        });
    }
    Peers light_engine(int com) const {
        return changed([&](Peers& p) { p.light_engine_com = com; });
    }
    Peers laser_module() const {
        return changed([](Peers& p) { p.with_laser_module = true; });
    }
    Peers pvcam(int count) const {
        return changed([&](Peers& p) { p.pvcam_count = count; });
    }
    Peers pco_edge() const {
        return changed([](Peers& p) { p.with_pco_edge = true; });
    }
    Peers focus_hold() const {
        return changed([](Peers& p) { p.with_focus_hold = true; });
    }
    Peers dio_card() const {
        return changed([](Peers& p) { p.with_dio_card = true; });
    }
    Peers control_unit(int com) const {
        return changed([&](Peers& p) { p.control_unit_com = com; });
    }

  private:
    // The one place where the copy is made. The setters are const and hand over just their change,
    // so they can be chained on the temporary Peers() in the table.
    template <typename Change>
    Peers changed(Change change) const {
        Peers p = *this;
        change(p);
        return p;
    }
};

// A key the answers must have written, to show that the script took the
// branch the row is about.
struct Written {
    // Section and key together pick the entry, as the same key occurs in several sections: "Type",
    // for example, is checked under the illuminator, the light source and the joystick.
    const char* section;
    const char* key;
    // Compared as text, not as a number, so it has to match the file's spelling: "-22.110000"
    // would not equal "-22.11".
    const char* value;
};

struct System {
    // Describes the row in failure messages. It is not part of the test's name, which is built
    // from the row's index.
    const char* name;
    // A line with nothing but a note is still an answer, namely an empty one that accepts the
    // default. The "on its factory channel" lines rely on this, so a note must not be put on a
    // line of its own just to explain something.
    const char* answers;  // one answer a line; "#" starts a note to the end of the line
    // A small selection, not the whole file. Each entry should be one that would be absent or
    // different had the wizard gone down another branch.
    std::vector<Written> written;
    // A default Peers() starts nothing, which is what the rows without INIT use.
    Peers peers;
    // True for the rows that answer 4, the USB I/O board, which has a simulator. The rows with no
    // I/O controller or a parallel one stop at the reply that INIT is missing.
    bool init;  // the I/O controller can be driven: the start-up runs through INIT
};

// GoogleTest finds this by its name and argument type, so it has to stay in the namespace of
// System. Without it a failing row would be shown as raw bytes.
void PrintTo(const System& system, std::ostream* out) {
    *out << system.name;
}

// The answer lines without their notes and indentation.
std::string script(const char* answers) {
    // Gives one output line for every input line, blank ones included. For example, "        103
    // # motor controller on USB" becomes "103", and "  # on its factory channel" becomes an empty
    // line. The indentation before the closing bracket of each raw string counts as a line too, so
    // every script ends with one extra empty answer.
    std::istringstream in(answers);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t note = line.find('#');
        // The note goes first, so that the blanks that stood between the answer and "#" are at the
        // end of the line when it is trimmed.
        if (note != std::string::npos) line.erase(note);
        size_t begin = line.find_first_not_of(' ');
        size_t end = line.find_last_not_of(' ');
        // A line of blanks has no first character to start from, and substr would throw on npos,
        // so it is turned into an empty answer here. Only spaces are trimmed, not tabs.
        out += (begin == std::string::npos ? "" : line.substr(begin, end - begin + 1)) + "\n";
    }
    return out;
}

// PVCAM cameras for the simulated library: small chips, quick frames.
std::string pvcam_cameras(int count) {
    std::string text;
    // Counting from 1 gives every camera its own chip name, SIM-1, SIM-2 and so on. The model is
    // the same for all of them, whatever camera type the row's answers name.
    for (int n = 1; n <= count; ++n)
        text += "camera CoolSNAP HQ\nchip SIM-" + std::to_string(n) + "\nsensor 64 64\n";
    return text;
}

// The peers of one system, started in an order that lets every USB peer
// share the board's socket folder.
class Rig {
  public:
    // Starts what the row asks for and stops at the first peer that fails, with its message in
    // *error. Peers already running stay with the Rig and end when it is destroyed. On success
    // *error is not touched.
    bool start(const Peers& p, std::string* error) {
        // Takes any peer by its base class, so the board, card and camera simulators report
        // failures in the same way as the plain ones. It always returns false, to be used directly
        // in a return statement.
        auto fail = [&](const ct_test::SimPeer& peer) {
            *error = peer.error();
            return false;
        };
        if (p.with_board) {
            board_ = std::make_unique<ct_test::UsbioSim>();
            if (!board_->start()) return fail(*board_);
        }
        if (p.motors != 0) {
            motors_ = std::make_unique<ct_test::SimPeer>("sim_stage_motor");
            // A copy, because the row is shared and const while the serial case has to put "--pty"
            // in front.
            std::vector<std::string> options = p.motor_options;
            if (p.motors == 102) options.insert(options.begin(), "--pty");
            if (!motors_->start(options)) return fail(*motors_);
            // Done after the start has succeeded, so that the COM number leads to a running peer.
            // The light engine and the control unit below keep the same order.
            if (p.motors == 102) motors_->bind_com_port(p.motors_com);
        }
        if (p.with_laser_module) {
            lasers_ = std::make_unique<ct_test::SimPeer>("sim_laser_module");
            if (!lasers_->start()) return fail(*lasers_);
        }
        if (p.with_focus_hold) {
            focus_ = std::make_unique<ct_test::SimPeer>("sim_focus_hold");
            if (!focus_->start()) return fail(*focus_);
        }
        if (p.with_dio_card) {
            dio_ = std::make_unique<ct_test::DioCardSim>();
            if (!dio_->start()) return fail(*dio_);
        }
        // The simulator is left out for a count of 0, so pvcam_cameras is never asked for an empty
        // list here.
        if (p.pvcam_count > 0) {
            pvcam_ = std::make_unique<ct_test::PvcamSim>();
            if (!pvcam_->start_with(pvcam_cameras(p.pvcam_count), {"--instant"}))
                return fail(*pvcam_);
        }
        if (p.with_pco_edge) {
            edge_ = std::make_unique<ct_test::PcoEdgeSim>();
            if (!edge_->start()) return fail(*edge_);
        }
        // The configuration names the light engine by its COM number alone, so the number bound
        // here has to be the one in the answers: COM2 in the row that uses it.
        if (p.light_engine_com > 0) {
            engine_ = std::make_unique<ct_test::SimPeer>("sim_light_engine");
            if (!engine_->start()) return fail(*engine_);
            engine_->bind_com_port(p.light_engine_com);
        }
        if (p.control_unit_com > 0) {
            unit_ = std::make_unique<ct_test::SimPeer>("sim_control_unit");
            if (!unit_->start()) return fail(*unit_);
            unit_->bind_com_port(p.control_unit_com);
        }
        return true;
    }

  private:
    // Destroyed in reverse: each peer's environment changes end in order.
    std::unique_ptr<ct_test::UsbioSim> board_;
    // The members stand in the order in which start() fills them, which makes the reverse
    // destruction undo the starts last to first. A new peer has to go to the same place in both
    // lists.
    std::unique_ptr<ct_test::SimPeer> motors_, lasers_, focus_;
    std::unique_ptr<ct_test::DioCardSim> dio_;
    std::unique_ptr<ct_test::PvcamSim> pvcam_;
    std::unique_ptr<ct_test::PcoEdgeSim> edge_;
    std::unique_ptr<ct_test::SimPeer> engine_, unit_;
};

// The motor controller's channels for the wizard's real-controller motors:
// the encoder counts per step it measures (X 6, Y 5, Z 4, emission 3,
// excitation 1, neutral density 2) and the field stop, Kohler and CVF
// mechanisms of the illuminator. The rows add the stage's travel ends (near
// the start on the side its limit search goes to, so that the search is
// short), the wheels' reference switches (periods in controller units), the
// TIRF mechanisms and the power outputs.
std::vector<std::string> motor_channels(std::vector<std::string> more) {
    // Each setting is a flag and a "channel=values" string, two entries in the list. "--measured",
    // "6=4" therefore gives channel 6, the X axis, 4 encoder counts per step. What the rows add
    // has to come in such pairs too.
    std::vector<std::string> options = {
        "--measured",  "6=4",        "--measured",  "5=4",        "--measured",  "4=4",
        "--measured",  "3=8",        "--measured",  "1=8",        "--measured",  "2=8",
        "--full-step", "7=-500:100", "--full-step", "8=-500:100", "--full-step", "9=-100:500"};
    // The row's own settings follow the common ones, so every row with a motor controller keeps
    // the channels above and only names what differs. In the X and Y travel, the near end is -200
    // for the tilt stage (-200:12600) but 200 for the microtiter stage (-12600:200).
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

// The answers are positional, and which questions come next depends on those already given, so one
// line added or dropped shifts everything after it. When an answer changes, check the other
// columns as well: 103 or 102 on the first question goes with usb_motors or serial_motors, fast
// camera control with dio_card, and focus hold on the USB board with focus_hold. The motor options
// have to cover the wheels, lamps and turret that the answers put on the controller. New rows are
// best added at the end, because the tests are numbered by position.
const System kSystems[] = {
    {"USB motor controller, board, arc lamp, tilt stage, KBW laser on the board, TIRF only, "
     "ten-position wheels, turret on the motor controller",
     R"(y
        103     # motor controller on USB
        4       # USB I/O board
        100     # arc lamp
        5       # IX71
        14003   # six-position MIC sensor
        1       # one camera
        11      # CoolSNAP_HQ
        1       # PCI card
        0       # port 0
        0       # conventional camera control
        6       # tilt stage
        265     # Z gain
        750     # Z offset
        500     # X gain
        -500    # Y gain
        2       # KBW laser chassis
        1       # one laser
        4       # BWTEK 532
                # on its factory channel
        1       # automated illuminator
        0       # no focus hold
        3       # TIRF only
        -1      # no beam concentrator
        n       # keep the TIRF offsets
        n       # keep the CVF motor
        2       # fast arc shutter
        0       # no multiplex hardware
        102     # LED transmitted light
        1       # emission shutter
        1       # one lamp
        5       # emission wheel: ten positions IX71
        1       # excitation wheel: ten positions
        3       # neutral density wheel: ten positions, compact
        n       # no live cell wheels
        y       # factory filter tables
        2       # mirror turret on the motor controller
        n       # keep the mirror table
        4       # keypad with joystick
     )",
     {{"Stage Configuration", "Stage Type", "6"},
      {"X Axis Motor", "Motion Source", "motorized"},
      {"Fluorescence Illuminator", "Type", "3"},
      {"Laser 1", "Channel", "3"},
      {"Tirf Motor", "Maximum Position", "5500"},
      {"Illumination Shutter 1", "Open Time", "5"},
      {"Illumination Shutter 3", "Shutter Name", "LASER"},
      {"Emission Filter Wheel", "Motor Type", "10004"},
      {"Emission Filter Wheel", "Motion Source", "motorized"},
      {"Neutral Density Filter Wheel", "Position Known", "true"},
      {"Mirror Turret Motor", "Motor Number", "14"},
      {"Lamp 1", "Interface", "Quietstep"}},
     Peers().board().pvcam(1).usb_motors(motor_channels({"--travel",    "6=-200:12600",
                                                         "--travel",    "5=-200:12600",
                                                         "--travel",    "4=-960:960",
                                                         "--full-step", "10=-300:300",
                                                         "--full-step", "15=-20000:20000:-300:x",
                                                         "--wheel",     "3=500:100:10:2",
                                                         "--wheel",     "1=500:100:10:2",
                                                         "--wheel",     "2=1800:100:10:2",
                                                         "--lamp",      "13",
                                                         "--turret",    "14"})),
     true},
    {"emulated motors, board, two lamps and live cell wheels, six-position wheels, a "
     "two-section camera with fast camera control, mirrors by part number",
     R"(y
        0       # motors emulated
        4       # USB I/O board
        100     # arc lamp
        2       # IX70
        14004   # seven-position MIC sensor
        2       # two cameras
        100     # Cascade_512: two sections
        2       # PCIe card
        0       # port 0
        15      # CoolSNAP_HQ2
        1       # PCI card
        1       # port 1
        1       # fast camera control
        0       # no stage
        0       # no lasers
        0       # traditional illuminator
        1       # standard arc shutter
        103     # bulb transmitted light
        0       # no emission shutter
        2       # two lamps
        4       # emission wheel: six positions, series 5
        2       # excitation wheel: six positions
        2       # neutral density wheel: six positions
        y       # live cell wheels
        y       # factory filter tables
        0       # non-motorized mirror turret
        y       # mirrors by part number
        2       # two mirrors
        83-605311-002
        83-999999-999
        y       # an unknown part with defaults
        0       # no keypad
        3       # resident joystick
     )",
     {{"Camera 2", "Camera Type", "100"},
      {"Camera 3", "Camera Type", "15"},
      {"Microscope Configuration", "Camera Control Model", "1"},
      {"Lamp 2", "Quietstep Channel", "14"},
      {"Extra Emission Filter Set 1", "Filter Set Name", "CFP-YFP-mCh"},
      {"Excitation Filter Wheel", "Motor Type", "10003"},
      {"Mirror Turret Motor", "Mirror2",
       "1   Name        83-999999-999   ReflectionBands         TransmissionBands"},
      {"Microscope Configuration", "Keypad Type", "0"},
      {"Joystick Configuration", "Type", "3"}},
     Peers().board().pvcam(3).dio_card(),
     true},
    {"USB motor controller, board, light engine only, Q6 lasers, microtiter stage with focus "
     "hold, TIRF with photo-kinetics, control unit turret, pco.edge",
     R"(y
        103     # motor controller on USB
        4       # USB I/O board
        101     # light engine only
        6       # Spectra III
        2       # on COM2
        2       # IX70
        14000   # no eyepiece sensor
        1       # one camera
        200     # EDGE_sCMOS
        0       # conventional camera control
        8       # microtiter stage
        265     # Z gain
        750     # Z offset
        500     # X gain
        -500    # Y gain
        n       # keep the X/Y limits
        3       # Q6 laser chassis
        2       # two lasers
        6       # laser 1: Cube 405
        1       # on channel 1
        9       # laser 2: Sapphire 561
        2       # on channel 2
        1       # automated illuminator
        1       # focus hold
        4       # TIRF with photo-kinetics
        13      # beam concentrator on its factory channel
        y       # factory TIRF offsets
        y       # disable the CVF motor
        103     # bulb transmitted light
        1       # emission shutter
        5       # emission wheel: ten positions IX71
        y       # Alexa filter sets
        y       # factory filter tables
        y       # live cell high speed
        1       # mirror turret on the control unit
        3       # on COM3
        n       # keep the mirror table
        3       # resident keypad
     )",
     {{"Solid State Illumination", "Type", "6"},
      {"Excitation Filter Wheel", "Motor Number", "0"},
      {"Excitation Filter Wheel", "Motion Source", "motorized"},
      {"Laser Configuration", "Chassis Type", "3"},
      {"Coordinate Conversion 1", "Tilt Range", "-22.110000"},
      {"Steadyline Auto Focus", "Type", "1"},
      {"Tirf Half Wave 2 Motor", "Motor Number", "12"},
      {"Illumination Shutter 4", "Shutter Name", "PK"},
      {"Olympus Control Unit", "Olympus Control Channel", "3"}},
     Peers()
         .board()
         .usb_motors(motor_channels(
             {"--travel", "6=-12600:200", "--travel", "5=-12600:200", "--travel", "4=-1500:1500",
              "--full-step", "10=-300:300", "--full-step", "15=-20000:20000:-300:x", "--full-step",
              "11=-50000:50000:x:500", "--full-step", "12=-50000:50000:x:500", "--concentrator",
              "13", "--wheel", "3=500:100:10:2"}))
         .light_engine(2)
         .laser_module()
         .focus_hold()
         .pco_edge()
         .control_unit(3),
     true},
    {"serial motor controller, board, dual source, traditional illuminator, two lamps, two "
     "PVCAM cameras, ten-position wheels",
     R"(y
        102     # motor controller on a serial port
        4       # on COM4
        4       # USB I/O board
        200     # arc lamp and light engine
        3       # Spectra dual protocol
        1       # on COM1
        4       # Nikon
        14000   # no eyepiece sensor
        2       # two cameras
        4       # Quantix
        1       # PCI card
        0       # port 0
        14      # CoolSNAP_ES2
        1       # PCI card
        1       # port 1
        0       # conventional camera control
        0       # no stage
        0       # no lasers
        0       # traditional illuminator
        1       # standard arc shutter
        102     # LED transmitted light
        0       # no emission shutter
        2       # two lamps
        5       # emission wheel: ten positions IX71
        1       # excitation wheel: ten positions
        1       # neutral density wheel: ten positions
        n       # no Alexa filter sets
        y       # factory filter tables
        n       # no live cell high speed
        0       # non-motorized mirror turret
        n       # keep the mirror table
        0       # no keypad
        0       # no joystick
     )",
     {{"Microscope Configuration", "Quietstep System", "102"},
      {"Microscope Configuration", "Quietstep Comm Port", "4"},
      {"Fluorescence Illuminator", "Type", "0"},
      {"Excitation Filter Wheel", "Motor Type", "10001"},
      {"Extra Excitation Filter Set 1", "SSI Protocol", "0"},
      {"Lamp 2", "Name", "Xe Lamp 2"}},
     Peers().board().pvcam(2).serial_motors(
         4, motor_channels({"--wheel", "3=500:100:10:2", "--wheel", "1=500:100:10:2", "--wheel",
                            "2=500:100:10:2", "--lamp", "13", "--lamp", "14"})),
     true},
    {"no I/O controller: the photosensor asked, extended-travel stage, KBW lasers, TIRF with "
     "photo-kinetics, no excitation or neutral density wheel, tables kept",
     R"(y
        0       # motors emulated
        0       # no I/O controller
        1       # IMT2
        1       # one camera
        200     # EDGE_sCMOS
        7       # extended-travel tilt stage
        265     # Z gain
        750     # Z offset
        500     # X gain
        -500    # Y gain
        2       # KBW laser chassis
        3       # three lasers
        1       # laser 1: iFLEX 406
                # on its factory channel
        2       # laser 2: Sapphire 488
                # on its factory channel
        5       # laser 3: OZ 410
                # on its factory channel
        1       # automated illuminator
        0       # no focus hold
        4       # TIRF with photo-kinetics
        0       # beam concentrator emulated
        n       # keep the TIRF offsets
        n       # keep the CVF motor
        2       # fast arc shutter (no multiplex question with photo-kinetics)
        103     # bulb transmitted light
        1       # emission shutter
        0       # no lamps
        2       # emission wheel: eight positions
        0       # no excitation wheel
        0       # no neutral density wheel
        n       # no live cell wheels
        n       # keep the filter tables
        3       # remove the mirror information
        5       # USB photosensor
        4       # keypad with joystick
     )",
     {{"Eyepiece Filter Wheel", "Motor Type", "14001"},
      {"Filter Wheel Configuration", "Number of EX Filter Wheels", "0"},
      {"Laser 3", "Channel", "3"},
      {"Y Axis Motor", "Full Travel", "50000"},
      {"Illumination Shutter 4", "Shutter Name", "PK"},
      {"Microscope Configuration", "Photosensor Type", "5"},
      {"Mirror Turret Motor", "Number of Filters", "0"}},
     Peers(),
     false},
    {"parallel controller with TTL: dual source with a light engine on its TTL port, "
     "Axiovert, stage3",
     R"(y
        0       # motors emulated
        3       # IC/MIC with TTL
        200     # arc lamp and light engine
        1       # Aura live cell
        4       # on COM4
        1       # TTL port 2
        3       # Axiovert
        1       # one camera
        8       # CH350
        1       # PCI card
        0       # port 0
        4       # stage3
        134     # Z gain
        3120    # Z offset
        500     # X gain
        -500    # Y gain
        0       # no lasers
        0       # traditional illuminator
        1       # standard arc shutter
        102     # LED transmitted light
        1       # emission shutter
        1       # one lamp
        3       # emission wheel: six positions, series 4
        2       # excitation wheel: six positions
        1       # neutral density wheel: ten positions
        y       # factory filter tables
        y       # live cell high speed
        3       # remove the mirror information
        0       # no keypad
        4       # joystick with the keypad
     )",
     {{"Solid State Illumination", "TTL Port", "1"},
      {"MIC", "Port Address", "888"},
      {"MIC", "Camera Trigger Control", "2 2 2 -1"},
      {"Illumination Shutter 1", "Controller Type", "1"},
      {"Microscope Configuration", "Photosensor Type", "4"},
      {"Z Axis Motor", "LMC Value", "15"},
      {"Emission Filter Wheel", "Min Limit Switch", "1"}},
     Peers(),
     false},
    {"parallel controller: arc lamp with multiplex hardware, Nikon with a seven-position sensor, "
     "illuminator without lasers",
     R"(y
        0       # motors emulated
        2       # IC/MIC
        4       # Nikon
        14004   # seven-position MIC sensor
        1       # one camera
        10      # CoolSNAP_FX
        1       # PCI card
        0       # port 0
        0       # no stage
        0       # no lasers
        1       # automated illuminator
        1       # focus hold
        y       # disable the CVF motor
        2       # fast arc shutter
        1       # multiplex hardware
        103     # bulb transmitted light
        1       # emission shutter
        0       # no lamps
        2       # emission wheel: eight positions
        1       # excitation wheel: ten positions
        1       # neutral density wheel: ten positions
        y       # factory filter tables
        2       # mirror turret on the motor controller
        y       # mirrors by part number
        1       # one mirror
        83-604275-000
        3       # resident keypad
     )",
     {{"Illumination Shutter 3", "Shutter Name", "EX2"},
      {"Illumination Shutter 3", "Holding Current", "10"},
      {"Filter Wheel Configuration", "Number of Extra EX Filter Sets", "3"},
      {"Extra Eyepiece Filter Set 3", "Filter Set Name", "CFP-YFP"},
      {"Eyepiece Filter Wheel", "Filter Set Name", "Fixed"},
      {"Steadyline Auto Focus", "Type", "1"},
      {"Broadband CVF Motor", "Motor Number", "0"},
      {"Mirror Turret Motor", "Mirror1",
       "0   Quad        83-604275-000   325-375:481-502:547-565:636-656 "
       "438-478:506-543:576-630:667-719"}},
     Peers(),
     false},
};

// Holds no state of its own. Each row builds its own root folder, peers and controller inside the
// test, so no row depends on what another one left behind.
class LvconfigStartup : public ::testing::TestWithParam<System> {};

// Runs in three stages that build on each other: lvconfig writes the file from the scripted
// answers, the simulated peers come up, and the controller starts on that file and is spoken to
// over a socket. The checks on the written keys come before the controller starts, so a wrong
// branch in the wizard is reported as such and not only as a failed start.
TEST_P(LvconfigStartup, ControllerStartsOnTheWrittenFile) {
    const System& system = GetParam();
    // Declared first and so destroyed last: the folder has to outlast the controller that runs in
    // it.
    Root root(kBefore);
    // A serial system runs the controller of the root, whose library lvconfig
    // replaces with the serial build.
    std::string binary;
    // Has to happen before root.run, because lvconfig can replace the library only in a controller
    // that is already there. For all other rows binary stays empty.
    if (system.peers.motors == 102) {
        binary = root.install_controller();
        ASSERT_FALSE(binary.empty());
    }
    // Puts an empty PVCAM.INI in place before lvconfig runs. The folder has to exist before the
    // file can be written; if it is already there, mkdir just reports that, and the result is not
    // looked at.
    mkdir((root.path() + "/bin").c_str(), 0755);
    ct_test::write_file(root.path() + "/bin/PVCAM.INI", "");
    Outcome r = root.run(script(system.answers));
    // Ends the test at once, since without a finished file neither the keys nor the start-up would
    // mean anything.
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A refused answer need not make lvconfig fail: the question may simply take the next line,
    // and every later answer then lands one question too far on. These two texts are what the
    // readers print when they refuse a selection or a value. The case matters: the "please try
    // again" after an empty text line is not matched.
    EXPECT_EQ(r.out.find("Try again"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Invalid entry"), std::string::npos) << r.out;
    // Read before the controller starts, so the values compared are those lvconfig wrote.
    const std::string ini = root.ini();
    // A wrong key does not end the loop, so one run lists every mismatch of the row.
    for (const Written& w : system.written)
        EXPECT_EQ(field(ini, w.section, w.key), w.value) << "[" << w.section << "] " << w.key;

    // Declared before the controller, which is therefore destroyed first and never runs on after
    // its simulated devices have gone.
    Rig rig;
    std::string error;
    // The peers have to be up before the controller is launched, because it looks for its devices
    // through the environment and the COM ports that they set up.
    ASSERT_TRUE(rig.start(system.peers, &error)) << error;
    ct_test::ControllerOptions options = lvconfig_test::controller_options(root.text());
    // Set after the options are built, so that nothing controller_options chose for this field
    // remains. Only the serial row gives a path here, to the controller installed in its root.
    options.binary = binary;
    ct_test::ControllerLauncher controller(root.path());
    ASSERT_TRUE(controller.start(options)) << controller.error() << controller.errors();
    int fd = ct_test::connect_loopback(controller.port());
    // A negative descriptor means that no connection was made, and every later step needs one.
    ASSERT_GE(fd, 0);
    // A successful INIT is answered by the bare backslash that ends each message, so any error
    // text in front of it fails the comparison. The wait of three minutes is long because the
    // homing happens before that answer.
    if (system.init) {
        // The start-up homes the motors at their simulated speeds.
        EXPECT_EQ(ct_test::init_handshake(fd, std::chrono::minutes(3)), "\\")
            << controller.console() << controller.errors();
        // A second exchange shows that the controller still takes commands after the start-up and
        // did not just answer INIT and stop.
        ASSERT_TRUE(ct_test::send_all(fd, "VERSION;\\"));
        // rfind with position 0 tests the beginning of the reply only: it gives 0 when the text
        // stands there and npos otherwise. The version number that follows is left open.
        EXPECT_EQ(ct_test::read_frame(fd).rfind("Instrument Controller Version", 0), 0u)
            << controller.errors();
    } else {
        // The configuration is read once the server listens; the controller
        // then waits for the client's INIT.
        ASSERT_TRUE(ct_test::send_all(fd, "VERSION;\\"));
        // The exact refusal is the expected result here. It shows that the controller got past
        // reading the configuration and is serving clients, without needing any hardware. The
        // frame is compared with its closing backslash, which read_frame keeps.
        EXPECT_EQ(ct_test::read_frame(fd), "!!-3,4,Controller did not receive INIT message.\n\\");
    }
    close(fd);
    // Collected after the reply has arrived, when the configuration has been read and any
    // complaint about it can be found. The log is taken from both places where it may lie and
    // joined, so an error in either one counts.
    const std::string outputs[] = {controller.console(), controller.errors(),
                                   ct_test::read_file(controller.root() + "/log/mc770_lv.log") +
                                       ct_test::read_file(controller.root() + "/mc770_lv.log")};
    // On a failure the whole text is printed, which shows the offending entry together with the
    // lines around it.
    for (const std::string& text : outputs)
        EXPECT_EQ(text.find("CONFIG ERROR"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Systems, LvconfigStartup, ::testing::ValuesIn(kSystems),
                         [](const ::testing::TestParamInfo<System>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // descriptive names with their blanks and commas cannot be used. The
                             // index gives System0 for the first row, and a row inserted in the
                             // middle renumbers those after it.
                             return "System" + std::to_string(info.index);
                         });

}  // namespace
