// Arc lamps: switch objects, the lamp table read from the INI file, the
// no-restrike and no-shutoff rules, bulb records and the lamp commands.

#include "mc770/lamp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ct_platform/timing.hpp"
#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/qs.h"

namespace {

// Whole seconds of the controller clock.
std::int32_t clock_seconds() {
    return static_cast<std::int32_t>(ct::timing::tick_ms() / 1000);
}

// A sum of bulb seconds as the record's 32 bits hold it: at most their
// largest value, at least their smallest.
std::int32_t bulb_seconds(std::int64_t seconds) {
    if (seconds > INT32_MAX) return INT32_MAX;
    if (seconds < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(seconds);
}

struct LampTimer {
    std::unique_ptr<LampSwitch> lamp;
    bool on = false;
    std::int32_t onTime = 0, offTime = 0, referenceTime = 0;
    std::int32_t noRestrike = 30, noShutoff = 30, autoShutoff = 0;
    std::int32_t bulbAge = 0, ignitions = 0;

    std::int32_t on_seconds() const { return (on ? clock_seconds() : offTime) - onTime; }
    std::int32_t off_seconds() const { return on ? onTime - offTime : clock_seconds() - offTime; }
    std::int32_t age_now() const {
        return on ? bulb_seconds(std::int64_t{bulbAge} + on_seconds()) : bulbAge;
    }
    std::int32_t restrike_wait() const {
        if (on) return 0;
        std::int32_t w = noRestrike - off_seconds();
        return w > 0 ? w : 0;
    }
    std::int32_t shutoff_wait() const {
        if (!on) return 0;
        std::int32_t w = noShutoff - on_seconds();
        return w > 0 ? w : 0;
    }
    void set_age(std::int32_t a) {
        bulbAge = on ? bulb_seconds(std::int64_t{a} - on_seconds()) : a;
    }
    // Bookkeeping of a switch that happened (by the object or by us).
    void mark_on() {
        ++ignitions;
        on = true;
        onTime = referenceTime = clock_seconds();
    }
    void mark_off() {
        on = false;
        offTime = clock_seconds();
        bulbAge = bulb_seconds(std::int64_t{bulbAge} + offTime - onTime);
    }
    int switch_on() {
        if (on) {
            std::int32_t now = clock_seconds();
            if (now > referenceTime) referenceTime = now;
            return 0;
        }
        if (std::int32_t w = restrike_wait()) return w;
        if (lamp->switchOn(true)) return -1;
        mark_on();
        return 0;
    }
    int switch_off() {
        if (!on) return 0;
        if (std::int32_t w = shutoff_wait()) return w;
        if (lamp->switchOn(false)) return -1;
        mark_off();
        return 0;
    }
};

struct LampEntry {
    std::string file, section;
    LampTimer timer;
};

std::vector<LampEntry> g_lamps;

LampEntry* entry(int lamp) {
    if (lamp < 1 || lamp > static_cast<int>(g_lamps.size())) return nullptr;
    return &g_lamps[lamp - 1];
}

int read_text(const std::string& file, const std::string& section, const char* key, char* text) {
    return CFG_iReadField(file.c_str(), section.c_str(), key, text, CFG_TEXT, nullptr, nullptr,
                          nullptr, nullptr, 0);
}

bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    return c != '\0' && c != ';' && c != '\\';
}
bool arg_int(int n, int* v) {
    return has_arg(n) && COM_iGetArgument(&COM_Command, n, 1, v, nullptr, nullptr, 0) == 0;
}
int arg_count() {
    int n = 0;
    while (n < COM_Command.argCount && has_arg(n)) ++n;
    return n;
}

void reply_ok(const char* text) {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

// Builds a lamp entry for section `section`; 1 for an unknown interface.
int read_lamp(const std::string& file, const std::string& section, LampEntry* out) {
    char text[256];
    std::string iface;
    if (read_text(file, section, "Interface", text) == CFG_OK && text[0]) iface = text;
    if (iface.empty()) {
        UTL_iPrintError("[%s] interface type is not specified.  Using emulated lamp.\n",
                        section.c_str());
        iface = "Emulated";
    }
    CFG_Section s(file, section);
    if (iface == "Quietstep") {
        int channel = 13;
        if (CFG_iReadField(file.c_str(), section.c_str(), "Quietstep Channel", text, CFG_INT,
                           &channel, nullptr, nullptr, nullptr, 0) != CFG_OK) {
            UTL_iPrintMessage("[%s] %s not specified.  Using %d.\n", section.c_str(),
                              "Quietstep Channel", 13);
            channel = 13;
        }
        out->timer.lamp = std::make_unique<QstepLamp>(channel);
    } else if (iface == "Emulated") {
        std::string name = "Emulated";
        if (read_text(file, section, "Name", text) == CFG_OK && text[0]) name = text;
        for (char& c : name)
            if (c == ',') c = ' ';
        out->timer.lamp = std::make_unique<EmulatedLamp>(name);
    } else {
        UTL_iPrintMessage("[%s] unknown interface type %s.\n", section.c_str(), iface.c_str());
        return 1;
    }
    LampTimer& t = out->timer;
    t.noRestrike = s.read_int("No Restrike Time", 30);
    t.noShutoff = s.read_int("No Shutoff Time", 30);
    t.autoShutoff = s.read_int("Auto Shutoff Time", 0);
    t.on = t.lamp->isOn();
    if (t.on) {
        t.onTime = t.referenceTime = clock_seconds();
    } else {
        // A lamp found off has been off long enough to be struck.
        t.onTime = t.offTime = clock_seconds() - t.noRestrike;
    }
    t.set_age(s.read_int("Bulb Age", 0));
    t.ignitions = s.read_int("Ignition Count", 0);
    out->file = file;
    out->section = section;
    return 0;
}

}  // namespace

bool EmulatedLamp::switchOn(bool on) {
    on_ = on;
    UTL_iPrintMessage("Emulated Lamp: \"%s\" is now %s", name_.c_str(), on ? "on.\n" : "off.\n");
    return false;
}

bool QstepLamp::switchOn(bool on) {
    if (QS_iSetPowerOutput(channel_, on ? 1.0 : 0.0) != 0) return true;
    on_ = on;
    return false;
}

extern "C" {

int LAMP_iReadConfig(int count) {
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 1;
    if (count < 1) return 0;
    std::string file = path;
    for (int i = 1; i <= count; ++i) {
        std::string section;
        char text[256];
        if (i == 1 && read_text(file, "Lamp", "Interface", text) != CFG_NO_SECTION)
            section = "Lamp";
        else
            section = "Lamp " + std::to_string(i);
        LampEntry e;
        if (read_lamp(file, section, &e) != 0) return 1;
        g_lamps.push_back(std::move(e));
    }
    return 0;
}

int LAMP_iGetNumLamps() {
    return static_cast<int>(g_lamps.size());
}

int LAMP_iIsLampOn(int lamp) {
    LampEntry* e = entry(lamp);
    return e && e->timer.on ? 1 : 0;
}

int LAMP_iGetBulbAge(int lamp) {
    LampEntry* e = entry(lamp);
    return e ? e->timer.age_now() : 0;
}

const char* LAMP_sGetLampName(int lamp) {
    static std::string name;
    name.clear();
    LampEntry* e = entry(lamp);
    char text[256];
    if (!e) return name.c_str();
    name = "Emulated";
    if (read_text(e->file, e->section, "Name", text) == CFG_OK && text[0]) name = text;
    for (char& c : name)
        if (c == ',') c = ' ';
    return name.c_str();
}

int LAMP_iSwitchLamp(int lamp, int on) {
    LampEntry* e = entry(lamp);
    if (!e) return -1;
    return on ? e->timer.switch_on() : e->timer.switch_off();
}

void LAMP_vSaveLampData(int lamp) {
    LampEntry* e = entry(lamp);
    if (!e) return;
    CFG_Section s(e->file, e->section);
    s.write_int("Bulb Age", e->timer.age_now());
    s.write_int("Ignition Count", e->timer.ignitions);
}

void LAMP_vSaveAllLampData() {
    for (int n = 1; n <= LAMP_iGetNumLamps(); ++n) LAMP_vSaveLampData(n);
}

int LAMP_iSwitchOffAll(int time_limit) {
    if (g_lamps.empty()) return 0;
    int left = time_limit;
    while (true) {
        int smallest = 0;
        bool failed = false;
        for (int n = 1; n <= LAMP_iGetNumLamps(); ++n) {
            int w = LAMP_iSwitchLamp(n, 0);
            if (w < 0) failed = true;
            if (w > 0 && (smallest == 0 || w < smallest)) smallest = w;
        }
        if (smallest == 0 || smallest > left) return failed || smallest > 0 ? 1 : 0;
        ct::timing::sleep_ms(static_cast<std::uint32_t>(smallest) * 1000u);
        left -= smallest;
    }
}

void LAMP_vFlagLampStates() {
    COM_vRaiseNotice(&COM_StatusRecord::lampsSwitched);
}

void LAMP_vFlagLampChange() {
    COM_vRaiseNotice(&COM_StatusRecord::lampHoursChanged);
}

int LAMP_iGetLampNumber(int* index, int min_count) {
    int lamp = 1;
    if (arg_count() >= min_count) {
        if (!arg_int(*index, &lamp)) lamp = 1;
        if (lamp < 1 || lamp > LAMP_iGetNumLamps()) lamp = 0;
        ++*index;
    }
    if (lamp > LAMP_iGetNumLamps()) lamp = 0;
    if (lamp == 0) {
        COM_Reply.status = 705;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "Invalid lamp number.");
    }
    return lamp;
}

void LAMP_vCheckAutoShutoff() {
    for (LampEntry& e : g_lamps) {
        LampTimer& t = e.timer;
        bool object_on = t.lamp->isOn();
        if (object_on != t.on) {
            if (object_on)
                t.mark_on();
            else
                t.mark_off();
        }
        if (t.on && t.autoShutoff > 0 && clock_seconds() - t.referenceTime > t.autoShutoff)
            t.switch_off();
    }
}

void LAMP_vFreeLamps() {
    g_lamps.clear();
}

int LAMP_iSwitchCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 2);
    int state = 0;
    if (!arg_int(index, &state)) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"LAMP,lampNum,newState\"\n");
        return 0;
    }
    if (lamp == 0) return 0;
    int r = LAMP_iSwitchLamp(lamp, state != 0);
    if (r > 0) {
        COM_Reply.status = 700;
        COM_Reply.msgClass = 5;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "Lamp %d will be ready in %d seconds.\n", lamp, r);
        UTL_iPrintMessage("%s", COM_Reply.text);
    } else if (r < 0) {
        COM_Reply.status = 704;
        COM_Reply.msgClass = 2;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "The lamp could not be switched %s.",
                      state ? "on" : "off");
    } else {
        LAMP_vFlagLampStates();
        reply_ok("");
        LAMP_vSaveLampData(lamp);
    }
    return 0;
}

int LAMP_iCheckCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 0);
    int state = 0;
    if (!arg_int(index, &state)) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"LAMP_CHECK,lampNum,newState\"\n");
        return 0;
    }
    if (lamp == 0) return 0;
    const LampTimer& t = g_lamps[lamp - 1].timer;
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d",
                  state ? t.restrike_wait() : t.shutoff_wait());
    return 0;
}

int LAMP_iStatusCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 1);
    if (lamp == 0) return 0;
    reply_ok(LAMP_iIsLampOn(lamp) ? "1" : "0");
    return 0;
}

int LAMP_iGetAgeCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 1);
    if (lamp == 0) return 0;
    int a = LAMP_iGetBulbAge(lamp);
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%.1f", a / 3600.0);
    UTL_iPrintMessage("The current bulb age is %d:%02d:%02d (hours:min:sec).\n", a / 3600,
                      (a % 3600) / 60, a % 60);
    return 0;
}

int LAMP_iSetAgeCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 2);
    int seconds = 0;
    if (!arg_int(index, &seconds)) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"LAMP_SETAGE, lampNum, iSeconds \"\n");
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    if (lamp == 0) return 0;
    if (seconds < 0) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "LAMP_SETAGE: requested bulb age %d is out of range (0,%d).\n", seconds,
                      INT32_MAX);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    g_lamps[lamp - 1].timer.set_age(seconds);
    LAMP_vFlagLampChange();
    reply_ok("");
    return 0;
}

int LAMP_iNewBulbCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 1);
    if (lamp == 0) return 0;
    LAMP_vSaveLampData(lamp);
    LampEntry& e = g_lamps[lamp - 1];
    CFG_Section s(e.file, e.section);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    s.write_text("Bulb Changed", date);
    s.write_int("Prior Bulb Aged", s.read_int("Bulb Age", 0));
    s.write_int("Ignition Count", 0);
    s.write_int("Bulb Age", 0);
    LampTimer& t = e.timer;
    t.set_age(t.on ? t.on_seconds() : 0);
    t.ignitions = t.on ? 1 : 0;
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    LAMP_vFlagLampChange();
    LAMP_vSaveLampData(lamp);
    return 0;
}

int LAMP_iWarmupTimeCommand() {
    int index = 0;
    int lamp = LAMP_iGetLampNumber(&index, 1);
    if (lamp == 0) return 0;
    LampEntry& e = g_lamps[lamp - 1];
    int w = CFG_Section(e.file, e.section).read_int("WarmUp Time", 30);
    if (e.timer.on) w -= e.timer.on_seconds();
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", w < 0 ? 0 : w);
    return 0;
}

int LAMP_iGetLampsCommand() {
    std::string text = std::to_string(LAMP_iGetNumLamps());
    for (int n = 1; n <= LAMP_iGetNumLamps(); ++n) {
        text += ",";
        text += LAMP_sGetLampName(n);
    }
    reply_ok(text.c_str());
    return 0;
}

// Rebuilding the table keeps a burning lamp burning: its object is made
// anew (off), so a lamp whose number, interface and channel survive is only
// marked on again with its burn carried over; any other burning lamp is
// switched off first, and when that cannot be done nothing changes.
int LAMP_iReinitCommand() {
    int count = 0;
    if (!arg_int(0, &count)) count = 0;
    if (count < 0 || count > LAMP_MAX_LAMPS) {
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "LAMP_REINIT: requested lamp count %d is out of range (0,%d).\n", count,
                      LAMP_MAX_LAMPS);
        UTL_iPrintError("%s", COM_Reply.text);
        return 0;
    }
    if (count == 0) count = LAMP_iGetNumLamps();

    struct Saved {
        bool on;
        int channel;  // -1 emulated
        std::int32_t ageNow, onTime, referenceTime, ignitions;
    };
    std::vector<Saved> saved;
    for (LampEntry& e : g_lamps) {
        auto* q = dynamic_cast<QstepLamp*>(e.timer.lamp.get());
        saved.push_back({e.timer.on, q ? q->channel() : -1, e.timer.age_now(), e.timer.onTime,
                         e.timer.referenceTime, e.timer.ignitions});
    }
    LAMP_vSaveAllLampData();

    // Which burning lamps survive: look at the sections as they will be read.
    char path[256];
    if (CFG_iCheckConfigFile(path) != 0) return 0;
    std::string file = path;
    std::vector<bool> survives(saved.size(), false);
    for (size_t i = 0; i < saved.size(); ++i) {
        if (!saved[i].on || static_cast<int>(i) >= count) continue;
        LampEntry probe;
        int n = static_cast<int>(i) + 1;
        std::string section = "Lamp " + std::to_string(n);
        char text[256];
        if (n == 1 && read_text(file, "Lamp", "Interface", text) != CFG_NO_SECTION)
            section = "Lamp";
        if (read_lamp(file, section, &probe) != 0) continue;
        auto* q = dynamic_cast<QstepLamp*>(probe.timer.lamp.get());
        survives[i] = (q ? q->channel() : -1) == saved[i].channel;
    }
    for (size_t i = 0; i < saved.size(); ++i) {
        if (!saved[i].on || survives[i]) continue;
        int n = static_cast<int>(i) + 1;
        int r = LAMP_iSwitchLamp(n, 0);
        if (r > 0) {
            COM_Reply.status = 700;
            COM_Reply.msgClass = 5;
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "Lamp %d will be ready in %d seconds.\n", n, r);
            UTL_iPrintMessage("%s", COM_Reply.text);
            return 0;
        }
        if (r < 0) {
            COM_Reply.status = 704;
            COM_Reply.msgClass = 2;
            std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                          "The lamp could not be switched %s.", "off");
            return 0;
        }
        saved[i].on = false;
        LAMP_vSaveLampData(n);
    }

    g_lamps.clear();
    int rc = LAMP_iReadConfig(count);
    for (size_t i = 0; i < saved.size() && i < g_lamps.size(); ++i) {
        if (!saved[i].on || !survives[i]) continue;
        LampTimer& t = g_lamps[i].timer;
        if (auto* q = dynamic_cast<QstepLamp*>(t.lamp.get())) q->assume(true);
        if (auto* m = dynamic_cast<EmulatedLamp*>(t.lamp.get())) m->assume(true);
        t.on = true;
        t.onTime = saved[i].onTime;
        t.referenceTime = saved[i].referenceTime;
        t.ignitions = saved[i].ignitions;
        t.set_age(saved[i].ageNow);
    }
    LAMP_vFlagLampStates();
    if (rc == 0) reply_ok("");
    return 0;
}

}  // extern "C"
