#pragma once
// Arc lamps: switch objects on a power output or emulated, the no-restrike
// and no-shutoff rules, bulb age and ignition bookkeeping in the INI file,
// the lamp command words and the services of the poll and the shutdown.
// Lamp numbers are 1-based.

#include <string>

// Lamps the table holds at most; LAMP_REINIT refuses a larger count.
constexpr int LAMP_MAX_LAMPS = 8;

class LampSwitch {
  public:
    virtual bool isOn() = 0;
    // True when the switch failed.
    virtual bool switchOn(bool on) = 0;
    virtual ~LampSwitch() = default;
};

class EmulatedLamp : public LampSwitch {
  public:
    explicit EmulatedLamp(std::string name) : name_(std::move(name)) {}
    bool isOn() override { return on_; }
    bool switchOn(bool on) override;
    // Takes the lamp to be in `on` without switching it.
    void assume(bool on) { on_ = on; }

  private:
    bool on_ = false;
    std::string name_;
};

class QstepLamp : public LampSwitch {
  public:
    explicit QstepLamp(int channel) : channel_(channel) {}
    bool isOn() override { return on_; }
    bool switchOn(bool on) override;
    int channel() const { return channel_; }
    // Takes the lamp to be in `on` without switching it.
    void assume(bool on) { on_ = on; }

  private:
    bool on_ = false;
    int channel_;
};

extern "C" {

int LAMP_iReadConfig(int count);
int LAMP_iGetNumLamps();
int LAMP_iIsLampOn(int lamp);
int LAMP_iGetBulbAge(int lamp);
const char* LAMP_sGetLampName(int lamp);
int LAMP_iSwitchLamp(int lamp, int on);
void LAMP_vSaveLampData(int lamp);
void LAMP_vSaveAllLampData();
int LAMP_iSwitchOffAll(int time_limit);
void LAMP_vFlagLampStates();
void LAMP_vFlagLampChange();
int LAMP_iGetLampNumber(int* index, int min_count);
// The unused auto shut-off check over every lamp.
void LAMP_vCheckAutoShutoff();
// Empties the lamp table (after the shutdown has switched and saved).
void LAMP_vFreeLamps();

// ---- command handlers ----
int LAMP_iSwitchCommand();
int LAMP_iCheckCommand();
int LAMP_iStatusCommand();
int LAMP_iGetAgeCommand();
int LAMP_iSetAgeCommand();
int LAMP_iNewBulbCommand();
int LAMP_iWarmupTimeCommand();
int LAMP_iGetLampsCommand();
int LAMP_iReinitCommand();

}  // extern "C"
