#pragma once
// Motor records and motor lists of the stage axes, filter wheels and other
// motors driven through the stage-motor controller, as the hardware
// configuration builds them.

struct ShutterInfo;

constexpr int kMaxListMotors = 16;
constexpr int kMaxFilterGroups = 16;

struct MotorInfo {
    int motorNumber;    // controller channel 0-16; 0 = no physical motor
    int memoryAddress;  // ((motorNumber - 1) / 2) * 4 + 768, 0 without motor
    int motorType;
    int motionSource;  // 1 motorized, 2 manual
    int positionKnown;
    int emulated;
    int stepsPerRevolution;
    int microsteps;
    int standardBackporch;
    int extendedBackporch;
    int lockValue;
    int lmcEnable;
    double lmcValue;
    int currentStop;
    int displayedStop;
    int limitStates[4];
    int trackingState;
    int trackingFollow;
    int filterGroup[kMaxFilterGroups];       // stop of group g (-1 none)
    int filterGroupIndex[kMaxFilterGroups];  // group of stop s
    int encoderState;
    int joystickMoving;
    int minLimitSwitch;
    int maxLimitSwitch;
    int encoderCountsPerStep;
    long encoderCountsPerRev;
    double position;
    double target;
    double homeOffset;
    double previousHomeOffset;
    int numStops;
    char (*stopNames)[32];  // numStops + 1 entries
    double* stopPositions;
    double* stopValues1;
    double* stopValues2;
    double* stopValues3;
    double epromVersion;
    double baseVelocity;
    double accelTable[4];
    double velocityTable[4];
    double maxPosition;
    double minPosition;
    double softMax;
    double softMin;
    double gain;
    double inverseGain;
    double steppingCurrent;
    double holdingCurrent;
    double fullTravel;
    double halfTravel;
    double initDirection;
    char name[17];
    char filterSetName[21];
    char units[9];
    char sineTableName[20];
    MotorInfo* next;
    MotorInfo* previous;
};

// A motor list: pointers to records plus a count.
struct MotorList {
    MotorInfo* motors[kMaxListMotors + 1];
    int count;
};

// The records and lists the configuration builds.
struct HardwareConfig {
    MotorInfo x, y, z;              // stage axes
    MotorInfo nd, ex, em, ep;       // filter wheels
    MotorList xList, yList, zList;  // axis lists (one record each)
    MotorList stageList;            // X, Y, Z
    MotorList stageXYList;          // X, Y
    MotorList filterList;           // EX, EM, ND, EP
    MotorList allList;              // stage motors, then filter motors, then others
    int xCount, yCount, zCount;     // "Number of X/Y/Z Motors"
    int ndWheels, exWheels, emWheels, epWheels;
    int exSets, emSets, epSets;  // filter set counts (1 + extra sets)
    int activeSet[3];            // active EX, EM, EP filter set IDs
    double tensionRelief;
    int lmcReset;
    // system settings
    int model;
    char modelText[8];
    int quietstepSystem;
    int quietstepPort;
    long quietstepBaud;
    int quietstepPredelay;
    int photosensorType;
    int photosensorReadMethod;
    int serialPort;
    long serialBaud;
    int numLamps;
    int cameraControlModel;
    int emulated;  // global emulation flag
};
extern HardwareConfig IN_Hardware;

extern "C" {

int IN_iReadSystemConfig();
int IN_iReadStageConfig();
int IN_iReadAxisMotor(MotorInfo* motor, const char* ini, const char* section);
int IN_iReadFilterConfig();
int IN_iReadFilterWheels(const char* ini, const char* section, MotorInfo* wheels, int count,
                         int used);
int IN_iReadFilterMotor(MotorInfo* motor, const char* ini, const char* section);
int IN_iReadFilterGroups(const char* ini, const char* section, MotorInfo* wheels, int count);
int IN_iReadMotorStops(MotorInfo* motor, const char* ini, const char* section, int kind);
int IN_iWriteMotorStops(MotorInfo* motor, const char* ini, const char* section, int kind);
int IN_iReadShutterConfig();
int IN_iReadShutter(ShutterInfo* entry, const char* ini, const char* section);
void IN_vSetShutterDefaults(ShutterInfo* list, int count);
void IN_vPrintMotorLists();

// Stores the defaults in each record (a zeroed record, or one set up before:
// its stop tables are freed). Always 0.
int QS_iSetMotorDefaults(MotorInfo* list, int count);
int QS_iReadMotorConfig(MotorInfo* motor, const char* ini, const char* section);
int QS_iCompleteMotorSetup(MotorInfo* list, int count, int used);
int QS_iAddMotorsToList(MotorList* list, MotorInfo* const* source, int n, int* count);

}  // extern "C"

// Resets every record and list to the state before configuration (start-up
// and tests); frees the stop tables.
void IN_vResetHardware();
// The filter wheel record of FLT_EX, FLT_EM, FLT_ND or FLT_EP.
MotorInfo* IN_pFilterWheel(int wheel);
