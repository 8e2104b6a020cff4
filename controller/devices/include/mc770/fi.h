#pragma once
// The fluorescence illuminator: field stop, Kohler/critical switch,
// broadband CVF switch, TIRF and TIRF Z motors and the two half-wave plates
// (full-step motors, ids 1-7), the beam concentrator on a power output,
// TIRF depth and stops, capability flags, console calibrations and the
// illuminator command words.

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "mc770/fullstep.h"

enum {
    FI_FIELD_STOP = 1,
    FI_KOHLER_CRITICAL = 2,
    FI_BROADBAND_CVF = 3,
    FI_TIRF = 4,
    FI_TIRF_Z = 5,
    FI_TIRF_HALF_WAVE_1 = 6,
    FI_TIRF_HALF_WAVE_2 = 7,
    FI_NUM_TIRF_STOPS = 10
};

// The TIRF motor's record: the motor configuration and its TIRF range and
// stops.
struct FiTirfMotorConfig : FullStepMotorConfig {
    double minimumTirfPosition = 0.0;
    double maximumTirfPosition = 0.0;
    double tirfStops[FI_NUM_TIRF_STOPS] = {};
};

// The beam concentrator: state 1 in, 0 out; channel -1 not present, 0
// emulated, 13 or 14 a power output; delay in milliseconds.
struct FiConcentrator {
    int state = 0;
    int channel = -1;
    int delay = 0;
};

class FIError : public std::runtime_error {
  public:
    explicit FIError(const std::string& text) : std::runtime_error(text) {}
};

class FI {
  public:
    FI(FullStepMotorConfig* field_stop, FullStepMotorConfig* kohler_critical,
       FullStepMotorConfig* broadband_cvf, FiTirfMotorConfig* tirf,
       FullStepMotorConfig* half_wave_1, FullStepMotorConfig* half_wave_2,
       FullStepMotorConfig* tirf_z);

    FullStepMotor* getMotor(int id);
    FullStepMotorConfig* getMotorConfig(int id);
    void setMotorLimits(int id, bool use_configured);
    double getPosition(int id);
    int getIntPosition(int id);
    double getMinValue(int id);
    double getMaxValue(int id);
    double getMinTirfPosition() const;
    double getMaxTirfPosition() const;
    double getMinPosition() const;
    double getMaxPosition() const;
    void getTirfDepth(double* depth);
    int initMotor(int id);
    bool isMotorBusy(int id);
    void waitForMotors();
    int moveMotor(int id, double value, bool wait);
    int moveMotorTo(int id, int position);
    int moveTirf(double depth, bool wait);
    int moveTirfToStop(int stop, bool wait);
    int setTirfStop(int stop, double position);
    int rebuildMotor(int id, const FullStepMotorConfig& config);

  private:
    // Soft limits of a motor in units (lo <= hi as set).
    void limits(int id, double* lo, double* hi);

    std::map<int, FullStepMotor> motors_;
    std::map<int, FullStepMotorConfig*> configs_;
    FiTirfMotorConfig* tirf_;
};

// The module's records (read by FI_readConfig, kept for the whole run).
extern int FI_Type;
extern FullStepMotorConfig FI_MotorConfig[8];  // by id 1-7; id 4 is FI_TirfConfig
extern FiTirfMotorConfig FI_TirfConfig;
extern FiConcentrator FI_Concentrator;
// The current illuminator (empty until FI_initialize).
std::shared_ptr<FI> FI_getCurrent();

// The configuration record of a motor id (the TIRF record for 4), or none.
FullStepMotorConfig* FI_getConfigRecord(int id);

extern "C" {

int FI_readConfig();
int FI_readType();
int FI_readMotorConfig(int id);
int FI_readTirfConfig();
int FI_readConcentratorConfig();
int FI_initialize();
int FI_getCapability(int id);
int FI_moveTirfToStop(int stop, int wait);
int FI_waitForMotors();
void FI_findWavePlateHomes();
int FI_calibrateMotor(int id);
int FI_setConcentrator(FiConcentrator* concentrator, int in);
const char* FI_getMotorName(int id);
// Releases the current illuminator (shutdown).
void FI_close();

// ---- command handlers ----
int FI_moveMotorCommand(int motor);
int FI_getMotorInfoCommand(int motor);
int FI_setMotorInfoCommand();
int FI_homeMotorCommand();
int FI_testLbcCommand();
int FI_setLbcPosCommand();
int FI_getLbcPosCommand();
int FI_setWavePosCommand();
int FI_getWaveInfoCommand();
int FI_calibrateTirfZCommand();
int FI_setTirfZPosCommand();
int FI_getTirfZInfoCommand();
int FI_getTirfInfoCommand();
int FI_setTirfStopCommand();
int FI_setTirfDepthCommand();
int FI_moveTirfDepthRelCommand();
int FI_getTbkFiInfoCommand();

}  // extern "C"
