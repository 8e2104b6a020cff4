// The mirror turret (see mt.h).

#include "mc770/mt.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mc770/cfg.h"
#include "mc770/com.h"
#include "mc770/controller.h"
#include "mc770/oly.h"
#include "mc770/turret.h"

namespace {

constexpr const char* kSection = "Mirror Turret Motor";

// One stop of the turret, filled from a MirrorN entry. The defaults stand when the entry is
// missing or has too few fields. The three values are kept as text, so they go back out just as
// they were written.
struct Mirror {
    int position = 0;
    std::string name = "BLANK";
    std::string values[3] = {"0", "0", "0"};
};

// Selects the hardware that the MT calls drive: 0 for none, 1 for the control unit in oly.cpp, 2
// for g_turret. MT_iReadConfig sets it.
int g_type = 0;
TurretMotor g_turret;
std::vector<Mirror> g_mirrors;

// Leaves *out untouched when the read fails, so the caller's earlier value stands.
bool read_text(const char* ini, const char* key, std::string* out) {
    char text[256] = "";
    if (CFG_iReadField(ini, kSection, key, text, CFG_TEXT, nullptr, nullptr, nullptr, nullptr, 0) !=
        CFG_OK)
        return false;
    *out = text;
    return true;
}
int read_int(const char* ini, const char* key, int* value) {
    char text[256];
    return CFG_iReadField(ini, kSection, key, text, CFG_INT, value, nullptr, nullptr, nullptr, 0);
}

// A run of separators counts as one, so empty fields vanish: "3,,DAPI" gives two words, not three.
// A field can't be left blank to hold its place, and a name can't contain a blank.
std::vector<std::string> split_fields(const std::string& text) {
    std::vector<std::string> out;
    std::string word;
    for (char c : text) {
        if (c == ',' || c == ' ' || c == '\t') {
            if (!word.empty()) out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) out.push_back(word);
    return out;
}

// The channel stored here decides whether the motor is used, since MT_iReadConfig picks type 2
// when it is above 0. A missing entry is stored as 0 so that a channel from an earlier read
// doesn't linger.
void read_turret_motor(const char* ini) {
    int channel = 0;
    g_turret.name.clear();
    if (read_int(ini, "Motor Number", &channel) != CFG_OK) {
        UTL_iPrintMessage(" - Quietstep motor is not configured.\n");
        g_turret.channel = 0;
        return;
    }
    g_turret.channel = channel;
    if (channel == 0) {
        UTL_iPrintMessage(" - Quietstep motor is not available.\n");
        return;
    }
    UTL_iPrintMessage(" - Configuring Quietstep motorized mirror turret...\n");
    std::string name;
    if (read_text(ini, "Axis Name", &name)) g_turret.name = name;
    int steps = 0;
    read_int(ini, "Steps per Revolution", &steps);
}

// Rebuilds the list from Mirror1 up to the configured count. A missing entry makes the result 1
// but doesn't stop the loop. A missing count, or one below 1, leaves the list empty and isn't an
// error.
int read_mirrors(const char* ini) {
    g_mirrors.clear();
    int count = 0;
    if (read_int(ini, "Number of Filters", &count) != CFG_OK || count < 1) return 0;
    int result = 0;
    for (int n = 1; n <= count; ++n) {
        char key[32];
        std::snprintf(key, sizeof key, "Mirror%d", n);
        Mirror m;
        std::string text;
        if (!read_text(ini, key, &text)) {
            UTL_iPrintError("[%s] stop information missing for \"Mirror%d\".\n", kSection, n);
            result = 1;
        } else {
            // "3, DAPI, 460" gives position 3, name DAPI and values 460, 0, 0, because values are
            // taken only as far as the text goes.
            auto f = split_fields(text);
            if (f.size() > 0) m.position = std::atoi(f[0].c_str());
            if (f.size() > 1) m.name = f[1];
            for (int k = 0; k < 3; ++k)
                if (f.size() > static_cast<size_t>(k + 2)) m.values[k] = f[k + 2];
        }
        // A missing entry is added too, as BLANK at position 0, so MirrorN stays at index N-1.
        g_mirrors.push_back(m);
    }
    return result;
}

// An argument that starts with a semicolon or a backslash counts as absent, like an empty one.
bool has_arg(int n) {
    if (n >= COM_Command.argCount) return false;
    char c = COM_Command.args[n][0];
    return c != '\0' && c != ';' && c != '\\';
}

}  // namespace

extern "C" {

// Returns -1 when the control unit's settings can't be read, 1 when a mirror entry is missing, and
// 0 otherwise.
int MT_iReadConfig() {
    g_type = 0;
    UTL_iPrintMessage("Determining mirror turret configuration...\n");
    if (OLY_iReadConfig() != 0) {
        UTL_iPrintMessage(" - Motorized mirror turret information is not available.\n");
        return -1;
    }
    // A first choice: a motor channel above 0 replaces it further down.
    if (OLY_iIsConfigured()) g_type = 1;
    char ini[256];
    CFG_iCheckConfigFile(ini);
    int probe = 0;
    char text[256];
    int rc = CFG_iReadField(ini, kSection, "Number of Filters", text, CFG_INT, &probe, nullptr,
                            nullptr, nullptr, 0);
    // Without this section neither the motor nor the mirror list is read, yet a control unit found
    // above stays in use.
    if (rc == CFG_NO_SECTION || rc == CFG_CANNOT_OPEN || rc == CFG_NO_FILE_NAME) {
        if (g_type == 0)
            UTL_iPrintMessage(" - Motorized mirror turret information is not available.\n");
        return 0;
    }
    read_turret_motor(ini);
    if (g_turret.channel > 0) g_type = 2;
    UTL_iPrintMessage(" - Reading installed mirror information...\n");
    return read_mirrors(ini);
}

int MT_iInitialize() {
    UTL_iPrintMessage(" - Motorized Mirror Turret is initializing...\n");
    if (g_type == 1) return OLY_iOpen();
    if (g_type == 2) return g_turret.initialize();
    return 0;
}

int MT_iClose() {
    if (g_type == 1) OLY_iClose();
    return 0;
}

// Returns -1 when there is no turret and -2 when the control unit can't be read. The unit counts
// its stops from 1 and callers count from 0, so its 3 is returned as 2.
int MT_iGetPosition() {
    if (g_type == 1) {
        int p = OLY_iGetCurrentMirrorPosition();
        return p < 0 ? -2 : p - 1;
    }
    if (g_type == 2) return g_turret.position();
    return -1;
}

// Takes positions counted from 0 and adds 1 for the control unit. With type 0 nothing moves and
// the result is 0. The notice is raised after the attempt, whatever the result.
int MT_iMoveToPosition(int position) {
    int result = 0;
    if (g_type == 1)
        result = OLY_iMoveMirrorToPosition(position + 1);
    else if (g_type == 2)
        result = g_turret.moveTo(position);
    COM_vRaiseNotice(&COM_StatusRecord::turretMoved);
    return result;
}

// Looks for the next stop that has a mirror, going down for a negative direction and up otherwise.
// From 4, with mirrors at 0 and 4, stepping up tries 5, finds nothing there, and settles on 0.
int MT_iStepTurret(int direction) {
    const int current = MT_iGetPosition();
    int p = current;
    const Mirror* target = nullptr;
    if (g_mirrors.size() >= 2 && g_type != 0) {
        for (int i = 0; i < 6; ++i) {
            // Adding 5 modulo 6 goes back one stop without turning negative at 0, which becomes 5.
            p = direction < 0 ? (p + 5) % 6 : (p + 1) % 6;
            // Back at the start after a full circle, so no other stop has a mirror.
            if (p == current) break;
            for (const auto& m : g_mirrors)
                if (m.position == p) target = &m;
            if (target) break;
        }
    }
    if (!target) {
        UTL_iPrintMessage("Warning: No other mirror positions found (%d).\n", p);
        return 0;
    }
    int result = MT_iMoveToPosition(p);
    UTL_iPrintMessage("Mirror: %s\n", target->name.c_str());
    return result;
}

int MT_iSetTurretFilter() {
    int position = 0;
    bool ok = true;
    for (int n = 0; n < 6; ++n) ok = ok && has_arg(n);
    ok = ok && COM_iGetArgument(&COM_Command, 1, 1, &position, nullptr, nullptr, 0) == 0;
    if (!ok) {
        const char* text = "SYNTAX_ERROR: use \"SET_FILTER,Turret,pos,name,val1,val2,val3\"\n";
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        UTL_iPrintError("%s", text);
        return 1;
    }
    // The number is an index into g_mirrors, so with four mirrors 0 to 3 are accepted.
    if (position < 0 || position >= static_cast<int>(g_mirrors.size())) {
        char text[128];
        std::snprintf(text, sizeof text, "SYNTAX_ERROR: invalid stop %d max(%zd)\n", position,
                      static_cast<ssize_t>(g_mirrors.size()));
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
        UTL_iPrintError("%s", text);
        return 1;
    }
    Mirror& m = g_mirrors[position];
    std::string name = COM_Command.args[2];
    // Blanks and commas would split the name when the list is read back.
    for (char& c : name)
        if (std::isspace(static_cast<unsigned char>(c)) || c == ',') c = '_';
    m.name = name;
    for (int k = 0; k < 3; ++k) m.values[k] = COM_Command.args[3 + k];
    // Each column joins one property of all mirrors with commas, in list order, so the four
    // strings line up by index. Changing one mirror therefore rewrites all four keys.
    std::string columns[4];
    for (size_t i = 0; i < g_mirrors.size(); ++i) {
        const char* sep = i ? "," : "";
        columns[0] += sep + g_mirrors[i].name;
        for (int k = 0; k < 3; ++k) columns[k + 1] += sep + g_mirrors[i].values[k];
    }
    static const char* const kKeys[] = {"Filter Names", "Filter Values 1", "Filter Values 2",
                                        "Filter Values 3"};
    const char* ini = CFG_GetConfigFileName();
    for (int k = 0; k < 4; ++k)
        CFG_iWriteField(ini, kSection, kKeys[k], columns[k].c_str(), 0, 1, 0, 0);
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    return 0;
}

int MT_iSetPosCommand() {
    int position = 0;
    if (!has_arg(0) || COM_iGetArgument(&COM_Command, 0, 1, &position, nullptr, nullptr, 0) != 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "SYNTAX ERROR: use \"MT_SET_POS,position\"\n");
        return 1;
    }
    if (MT_iMoveToPosition(position) != 0) {
        COM_Reply.status = -1;
        std::snprintf(COM_Reply.text, sizeof COM_Reply.text,
                      "MT_SET_POS: Unable to move to requested position (%d)\n", position);
        return 1;
    }
    COM_Reply.status = 0;
    COM_Reply.text[0] = '\0';
    return 0;
}

// The status is 0 even when no position could be had; the caller then finds -1 or -2 in the text.
int MT_iGetPosCommand() {
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%d", MT_iGetPosition());
    return 0;
}

// The reply is the count, then name, three values and position for each mirror, then a semicolon.
// One mirror at stop 3 might give "1,DAPI,460,0,0,3;" and an empty list gives "0;".
int MT_iGetMirrorInfoCommand() {
    std::string text = std::to_string(g_mirrors.size());
    for (const auto& m : g_mirrors) {
        char entry[256];
        std::snprintf(entry, sizeof entry, ",%s,%s,%s,%s,%d", m.name.c_str(), m.values[0].c_str(),
                      m.values[1].c_str(), m.values[2].c_str(), m.position);
        text += entry;
    }
    text += ";";
    COM_Reply.status = 0;
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text.c_str());
    return 0;
}

}  // extern "C"

int MT_iTurretType() {
    return g_type;
}
TurretMotor* MT_pTurretMotor() {
    return &g_turret;
}
// Assigns into the same g_turret object, so pointers from MT_pTurretMotor stay valid. The state
// kept in oly.cpp is not touched.
void MT_vReset() {
    g_type = 0;
    g_turret = TurretMotor();
    g_mirrors.clear();
}
