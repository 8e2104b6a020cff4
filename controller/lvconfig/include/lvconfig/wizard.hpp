#pragma once
// lvconfig: the console wizard that updates a controller's mc770_lv.ini.
// Answers come from standard input one line each; the INI is read and
// written only through the mc770_cfg operations.

#include <cstdio>
#include <string>
#include <vector>

namespace lvconfig {

// Where the wizard works, computed once at start.
struct Locations {
    std::string software_dir;  // the -d folder with a trailing "/", else "/"
    std::string ini;           // the mc770_lv.ini to edit
    std::string pvcam;         // the camera-driver file PVCAM.INI
};

// `dir` is the -d argument (null without one), `env` the value of the
// variable mc770_lv (null when unset).
Locations compute_locations(const char* dir, const char* env);

// Values one question group leaves for later groups.
struct WizardState {
    int micType = 0;
    int illuminationSource = 0;
    int ssiType = 0;
    int lampCount = 0;
    int multiplex = 0;
    int laserChassis = 0;
    int laserPath = 0;
    int cameraControlModel = 0;
    int stageType = 0;
    int emWheelType = 0;
    int ndFilterCount = 7;
    int extraSetBase = 1;
    int quietstepSystem = 0;
    int microscopeType = 2;     // 1-5, for the model number
    int eyepieceWheelType = 0;  // 14000-14004, for the filter sets
};

// Controller channels of the motors the wizard writes.
struct MotorNumbers {
    int x = 7, y = 8, z = 1, emission = 2, excitation = 4, nd = 3, eyepiece = 6;
};
// The channels for a motor system type: the emulator below 101, the real
// controller otherwise.
MotorNumbers motor_numbers_for(int quietstep_system);

// Copies <root>/lib/x86_64/libqs32_rs232.so over libqs32.so there (a
// temporary file renamed into place). False with `reason` set on failure,
// the old library left as it was.
bool install_serial_library(const std::string& root, std::string* reason);

// Thrown by the readers when standard input has ended: no further answer
// can come, so the run stops with the groups done so far applied.
struct InputEnded {};

class Wizard {
  public:
    explicit Wizard(Locations locations) : loc_(std::move(locations)) {}
    // The banner, the confirmation, the backup and the repairs; false when
    // the user did not confirm.
    bool start();
    // Motor system, serial port and inactivity timeout.
    void motor_system();
    // I/O controller type and its port address.
    void io_controller();
    // Arc lamp, light engine or both; the light engine's type and ports.
    void illumination_source();
    // Microscope stand and eyepiece filter wheel.
    void microscope_type();
    // Number and types of cameras, their sections, PVCAM.INI, the buffer
    // size and the camera control model.
    void cameras();
    // Stage type, stage gains and the model number.
    void stage();
    // Laser chassis and its lasers.
    void lasers();
    // Illuminator, focus hold, laser path, beam concentrator and CVF motor.
    void illuminator();
    // Illumination shutters (with the multiplex question), then the
    // emission shutter.
    void shutters();
    // Type-dependent values in every camera section.
    void camera_values();
    // Lamps switched by the motor controller.
    void lamps();
    // Emission, excitation and neutral density wheels, then the filter sets.
    void filter_wheels();
    // Mirror turret and its mirror table.
    void mirror_turret();
    // Photosensor type (asked only without an I/O controller).
    void photosensor();
    // Keypad and joystick.
    void keypad_joystick();
    // Every group in order, then the closing key press. The exit status.
    int run();

    const WizardState& state() const { return state_; }
    const MotorNumbers& motors() const { return motors_; }

    // Camera types in camera order, as answered.
    const std::vector<int>& camera_types() const { return cameras_; }

  private:
    void set(const std::string& section, const char* key, const std::string& value);
    void set_int(const std::string& section, const char* key, int value);
    void update(const std::string& section, const char* key, const std::string& value);
    void remove(const std::string& section, const char* key);
    int read_int(const std::string& section, const char* key, int fallback);
    double read_double(const std::string& section, const char* key, double fallback);
    // True with `value` set when the key can be read.
    bool read_text(const std::string& section, const char* key, std::string* value);
    bool read_double_if(const std::string& section, const char* key, double* value);
    bool found(const std::string& file, const std::string& text);
    // Gives a driven motor's section the "Motion Source" and "Position
    // Known" the controller requires of every motor section: a missing or
    // unrecognised value becomes "motorized" and "true"; a valid one stays.
    void ensure_motion_keys(const std::string& section);
    // Appends "[section]" to `file` after a missing header; false on failure.
    bool append_section(const std::string& file, const std::string& section);

    void camera_sections(int camera, int type, int first_section);
    void pvcam_camera(int camera, int pvcam_number, int type, int* previous_port);
    void focus_hold(bool on);
    void illuminator_motors();
    void multiplex_question();
    void emission_shutter(int ct);
    void emission_wheel();
    void excitation_or_nd_wheel(bool nd);
    void filter_sets();
    void write_filter_tables(bool alexa, bool live, bool high_speed);

    Locations loc_;
    WizardState state_;
    MotorNumbers motors_;
    std::vector<int> cameras_;
};

}  // namespace lvconfig

// Answer readers. Prompts and messages go to the output stream, answers come
// from the input stream (standard output and input unless set).
void WIZ_vSetStreams(FILE* in, FILE* out);

// Size of the answer buffer of the numeric and yes/no readers.
constexpr int WIZ_ANSWER_SIZE = 8;

// Reads one answer line; an empty one gives `def`, else its leading integer.
// 1 when `out` was set, 0 when the answer held no integer.
int WIZ_iAskInteger(char* answer, int showSelection, int warn, int def, int* out);
// Reads one answer: yes only when it begins with a lower-case "y".
bool WIZ_bAskYesNo(char* answer);
// Reads a number in [low, high]; an empty answer gives `def`. 0 (and `out`
// set to `def`) when the value is out of range.
int WIZ_iAskValue(char* answer, double low, double high, double def, double* out);
// Prints `prompt` and reads a non-empty line (without its line end) into
// `answer` of `size` bytes.
int WIZ_iAskText(const char* prompt, char* answer, int size);
// Shows "Press any key to continue." when `show` and waits for one key.
int WIZ_iPressAnyKey(int show);
// Appends "[section]" to `file` unless the file names it already.
int WIZ_iEnsureSection(const char* section, const char* file, int* found);
