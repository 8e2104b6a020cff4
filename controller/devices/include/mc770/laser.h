#pragma once
// The lasers: the table of excitation lasers read from [Laser Configuration]
// and [Laser n], driven through the I/O controller (chassis type 2) or the
// second-generation laser module (chassis type 3). The active laser, power
// in percent, warm-up and standby timers, the chassis power and interlock
// watch, laser-shutter pulses and the beam expander; and the client's laser
// commands. Laser indices are 0-based; failures write a message naming the
// function to the error output and return -1 unless said otherwise.

extern "C" {

struct LaserInfo {
    int chassisType;
    int channel;  // the laser's channel on the chassis (-1 none)
    char name[80];
    char description[128];
    int type;
    double wavelength;  // nm
    double bandpass;
    double maximumPower;  // mW
    double minimumPowerPercent;
    double maximumPowerPercent;
    double currentPowerPercent;  // the last power set
    int powerMode;
    double pulseRateMinimum;
    double pulseRateMaximum;
    int controlMethod;  // 1 continuous, 2 strobed
    double minimumMilliVolts;
    double maximumMilliVolts;
    double strobeTime;
    int strobePolarity;
    double powerChangeDelay;  // seconds of warm-up after a power change
    double readyTime;         // clock time at which the running timer ends
    double timer;             // the running timer's length, then its remaining seconds
    double useTimerStart;     // clock time of the last use
    double maximumDormantTime;
    int powered;
    int status;  // 0 off or standing by, 1 off in a controller timer, 2 ready, 3 warming up
    int active;
};

// ---- queries ----
double LASER_dGetCurrentPower(int laser);
double LASER_dGetMinimumPower(int laser);
// Remaining seconds of the laser's timer; 0 for an invalid index.
double LASER_dGetRemainingTime(int laser);
int LASER_iGetLaserStatus(int laser);
int LASER_iIsLaserActive(int laser);
int LASER_iIsLaserPowered(int laser);
// 1 when the laser is ready (status 2); 0 otherwise and for an invalid index.
int LASER_iLaserReady(int laser);
// The chassis type: 0/1 no lasers, 2 the I/O controller, 3 the laser module.
int LASER_iGetChassisType();
int LASER_iIsKbw2Chassis();
int LASER_iGetNumLasers();
// First laser with the active flag; -1 when none.
int LASER_iGetActiveLaserIndex();
// -1 not initialised, -2 chassis seen off, else the active index + 1 (0 none).
int LASER_iGetActiveLaserNumber();
// The beam expander's position as last checked.
int LASER_iGetBeamExpanderPosition();
// "Number of Expander Positions".
int LASER_iGetExpanderPositionCount();
// The table entry of a laser (nullptr for an invalid index).
const LaserInfo* LASER_pGetLaserInfo(int laser);

// ---- operations (0 success) ----
// Reads the laser configuration: 1 for an unknown chassis type or too many
// lasers, -1 when the table cannot be made or two lasers are strobed on
// chassis type 2.
int LASER_iReadConfig();
int LASER_iInitializeStructures();
// Brings the chassis up; a laser module that cannot be opened leaves the
// lasers uninitialised and still returns 0.
int LASER_iInitialize();
// Closes the chassis; with `only_release` also frees the table.
int LASER_iClose(int only_release);
int LASER_iSetActiveLaser(int laser);
int LASER_iSetPower(int laser, double percent);
int LASER_iSetTimer(int laser, double seconds);
int LASER_iRestartUseTimer(int laser);
// Backdates the laser's last use by its maximum dormant time, so that the
// next timer update puts it into standby.
void LASER_vMakeDormant(int laser);
// 1 when any laser changed state, else 0.
int LASER_iUpdatetimers();
int LASER_iCheckChassisPower();
int LASER_iWaitForLaserReady(int laser, double timeout);
// Pulses the laser's own shutter `count` times; -1 also when the client
// aborts the train.
int LASER_iPulse(int laser, double open_seconds, int count, double interval_seconds,
                 int use_aux_shutter);
// 1 when the last LASER_iPulse ended because the client or the console
// asked to abort (the request is then consumed and no abort mark was sent).
int LASER_iPulseAborted();
int LASER_iSelectLaser(int laser);
int LASER_iOpen2ndShutter(int laser, int both);
int LASER_iClose2ndShutter(int laser);
int LASER_iSetLaserShutter(int open);
int LASER_iCheckExpanderPosition();
int LASER_iEnableCameraTriggers();
int LASER_iDisableCameraTriggers();

// ---- client commands ----
// GET_LASER (format 0) and GET_LASER_INFO (format 1), with an optional
// format argument.
int LASER_iGetLaserInfoCommand(int format);
int LASER_iGetLaserStatusCommand();
int LASER_iGetActiveLaserCommand();
int LASER_iGetLaserNameCommand();
int LASER_iGetLaserOpticsInfoCommand();
int LASER_iSetActiveLaserCommand();
int LASER_iSetLaserPowerCommand();
int LASER_iLaserShutterCommand();
int LASER_iOpenLaserShutterCommand();
int LASER_iConnectCommand();
int LASER_iModulePassThroughCommand();
// LDBG: toggles the laser module's command echo.
int LASER_iToggleDebugCommand();

}  // extern "C"

// Forgets the configuration and the table (tests).
void LASER_vResetModule();
