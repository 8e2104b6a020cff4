// The controller keyword table: raw pass-through (IC), stage moves and
// position reads, filter and shutter shortcuts, photosensor, laser and TTL
// commands, and the link's own control (PCEXIT, RESETPC, ^PCPOLL).
#include "controller_client/pc_keywords.h"

#include <strings.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "controller_client/pctalk.h"
#include "core/keywords.h"
#include "core/focus_hooks.h"
#include "controller_client/stage_travel.h"
#include "imwin/session.h"
#include "controller_client/laser_module.h"
#include "link_internal.hpp"
#include "record_access.hpp"

using pclink::format;

namespace {

// Argument text of a handler (NULL when the command had none).
const char* text_of(void* args) {
    return static_cast<const char*>(args);
}

bool empty(const char* text) {
    // A command without an argument and one with an empty argument are treated alike.
    return !text || !*text;
}

void failed() {
    // Handlers return nothing, so this status in the program record is how a macro learns of a
    // failure.
    pcrec::status() = -1;
}

// Sends a command with errors shown; the status becomes -1 when it fails.
int send_command(const std::string& command, char* reply = nullptr) {
    int r = iPCCommand(command.c_str(), reply, 1);
    // Only a negative result is a failure; other values are passed on to the caller.
    if (r < 0) failed();
    return r;
}

void update_stage_gui() {
    pcrec::dispatch("UPDATESTAGEGUI");
}

// Stores each coordinate that differs; true when one did.
bool store_position(float x, float y, float z) {
    bool changed = false;
    // Each coordinate is compared exactly, so the caller redraws the stage display only when a
    // stored value really changed.
    if (pcrec::x() != x) pcrec::x() = x, changed = true;
    if (pcrec::y() != y) pcrec::y() = y, changed = true;
    if (pcrec::z() != z) pcrec::z() = z, changed = true;
    return changed;
}

void ic_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        pclink::ui_error("Syntax error, use: IC command");
        return;
    }
    if (pclink::debug_on()) std::printf("Sending \"%s\" to the inst. controller...\n", text);
    // The argument record is overwritten by nested dispatches; send a copy.
    std::string command(text);
    // The controller's answer goes into the record's response buffer, where code that dispatches
    // IC, such as the light path, picks it up.
    send_command(command, pcrec::response());
}

// A stage position read from the controller; one that is no number is not
// a position.
bool finite_position(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

void getxyz_com(void*) {
    // Success is assumed first, and failed() overrides it at the end.
    pcrec::status() = 1;
    // With the emulator, the position in the record is already the only one there is.
    if (iPCIsEmulator()) return;
    char reply[PC_REPLY_SIZE] = "";
    int r = iPCCommand("C", reply, 1);
    float x, y, z;
    // The shortest possible reply, "0,0,0", has 5 characters. The record is written only after all
    // three numbers pass, so a bad reply leaves the old position complete.
    if (r > 4 && std::sscanf(reply, "%f,%f,%f", &x, &y, &z) == 3 && x >= -1e20f && y >= -1e20f &&
        z >= -1e20f && finite_position(x, y, z)) {
        pcrec::x() = x;
        pcrec::y() = y;
        pcrec::z() = z;
        return;
    }
    pclink::ui_error("Unable to get stage position from LV Controller");
    failed();
}

void getz_com(void*) {
    if (!pcrec::have_z_stage()) {
        pclink::ui_error(
            "There doesn't appear to be a Z stage.\nCheck the microscope configuration.");
        failed();
        return;
    }
    if (iPCIsEmulator()) return;
    char reply[PC_REPLY_SIZE] = "";
    char letter = 0;
    float z;
    // The answer must name the axis before the value: "Z,12.5" gives 12.5, while a bare "12.5" is
    // refused.
    if (iPCCommand("RP,Z", reply, 1) >= 0 && std::sscanf(reply, "%c,%f", &letter, &z) == 2 &&
        (letter == 'z' || letter == 'Z') && std::isfinite(z)) {
        pcrec::z() = z;
        return;
    }
    pclink::ui_error("Unable to get Z position from LV Controller");
    failed();
}

const char* kNoXYStage =
    "There doesn't appear to be an XYZ stage.\nCheck the microscope configuration.";

void mastage_com(void* args) {
    const char* text = text_of(args);
    float x, y, z;
    // Coordinates that are no numbers would go to the stage as such.
    if (empty(text) || std::strlen(text) <= 4 || std::sscanf(text, "%f,%f,%f", &x, &y, &z) != 3 ||
        !finite_position(x, y, z)) {
        pclink::ui_error("Syntax error, use: MASTAGE X,Y,Z");
        failed();
        return;
    }
    if (!pcrec::have_xy_stage()) {
        pclink::ui_error(kNoXYStage);
        failed();
        return;
    }
    if (send_command(format("AXYZ,%.2f,%.2f,%.2f", x, y, z)) < 0) return;
    // The emulator has no stage to read back, so the requested target becomes the position.
    if (iPCIsEmulator()) {
        store_position(x, y, z);
        update_stage_gui();
        return;
    }
    // On a real stage the record takes the position the controller reports, not the one requested.
    iWaitAndReadStageXYZ(1);
}

void mrstage_com(void* args) {
    const char* text = text_of(args);
    float dx, dy, dz;
    if (empty(text) || std::sscanf(text, "%f,%f,%f", &dx, &dy, &dz) != 3 ||
        !finite_position(dx, dy, dz)) {
        pclink::ui_error("Syntax error, use: MRSTAGE dX,dY,dZ");
        failed();
        return;
    }
    if (!pcrec::have_xy_stage()) {
        pclink::ui_error(kNoXYStage);
        failed();
        return;
    }
    if (send_command(format("RXYZ,%.2f,%.2f,%.2f", dx, dy, dz)) < 0) return;
    // The record advances by the requested step without reading the stage, and only after the
    // controller accepted the command; GETXYZ fetches the reported position.
    pcrec::x() += dx;
    pcrec::y() += dy;
    pcrec::z() += dz;
    update_stage_gui();
}

void mzstage_com(void* args) {
    const char* text = text_of(args);
    float dz;
    if (empty(text) || std::sscanf(text, "%f", &dz) != 1 || !std::isfinite(dz)) {
        pclink::ui_error("Syntax error, use: FOCUS dZ");
        failed();  // a macro must not go on as if the stage had moved
        return;
    }
    if (!pcrec::have_z_stage()) {
        pclink::ui_error(
            "There doesn't appear to be a Z stage.\nCheck the microscope configuration.");
        failed();
        return;
    }
    // Focus steps carry three decimals, one more than the XYZ moves, so a step of 0.025 goes out
    // unchanged.
    if (send_command(format("RZ,%.3f", dz)) < 0) return;
    pcrec::z() += dz;
    update_stage_gui();
}

void np_com(void*) {
    send_command("NP", pcrec::response());
}

// "^EM", "^EX", "^ND", "^FILT": one filter command with the argument.
void filter_command(const char* word, void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        failed();
        return;
    }
    // The argument is passed on as typed: "3" with the word EM sends "EM,3".
    send_command(format("%s,%s", word, text));
}

void em_com(void* args) {
    filter_command("EM", args);
}
void ex_com(void* args) {
    filter_command("EX", args);
}
void nd_com(void* args) {
    filter_command("ND", args);
}
void filt_com(void* args) {
    filter_command("FILT", args);
}

void exem_com(void* args) {
    const char* text = text_of(args);
    // Two values and their comma need at least 3 characters, as in "2,3", which sends "EXEM,2,3".
    if (empty(text) || std::strlen(text) < 3) {
        failed();
        return;
    }
    send_command(format("EXEM,%s", text));
}

void rot_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        failed();
        return;
    }
    send_command(std::string("ROT,") + text);
}

void setsync_com(void* args) {
    const char* text = text_of(args);
    if (!empty(text) && std::strlen(text) >= 2) {
        if (strcasecmp(text, "ON") == 0) {
            send_command(">");
            return;
        }
        if (strcasecmp(text, "OFF") == 0) {
            send_command("<");
            return;
        }
    }
    pclink::ui_error("Syntax error, use: SETSYNC ON, or SETSYNC OFF");
}

// ACTSHUT N: the shutter flags follow N only once the controller took it.
void actshut_com(void* args) {
    const char* text = text_of(args);
    char* end = nullptr;
    // A missing argument becomes -1, which the range test below refuses as well.
    long mask = empty(text) ? -1 : std::strtol(text, &end, 10);
    // Blanks after the number are allowed, so "12 " passes while "12x" is a syntax error.
    if (!empty(text) && end != text) end += std::strspn(end, " \t");
    if (empty(text) || end == text || *end || mask < 0 || mask > 255) {
        pclink::ui_error("Syntax error, use: ACTSHUT,N\nwhere N is 0-255");
        return;
    }
    if (send_command(std::string("SH,") + text) < 0) return;
    int32_t* ex = pcrec::illumination_active();
    // Illumination shutters take the bits from 0 upward and camera shutters those from 4 upward. A
    // mask of 18 is 16 + 2, which opens illumination shutter 1 and camera shutter 0, both counted
    // from 0.
    for (int i = 0; ex && i < pcrec::illumination_shutters(); i++) ex[i] = (mask >> i) & 1;
    int32_t* em = pcrec::camera_active();
    for (int j = 0; em && j < pcrec::camera_shutters(); j++) em[j] = (mask >> (4 + j)) & 1;
    pcrec::dispatch("UPDATEFILTERGUI");
}

int laser_count() {
    const int n = iPKControlGetNumLasers();
    // A negative count becomes 0, so that every laser index then fails the range checks.
    return n > 0 ? n : 0;
}

// Serves both LASERSHUT and DOLASEREVENT and fires the active laser; the argument is only the
// duration.
void lasershut_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) {
        failed();
        return;
    }
    if (iPKControlIsEmulated()) return;
    double duration = std::atof(text);
    // Written as a negation so that a NaN duration is refused too. Text without a number reads as
    // 0 and fails here as well.
    if (!(duration > 0.0)) {
        pclink::ui_warning("LASERSHUT: Laser Shutter duration must be > 0.0");
        failed();
        return;
    }
    int laser = iPKControlGetActiveLaser();
    if (laser < 0 || laser >= laser_count()) {
        // Indices count from 0 internally, but the message shows them from 1.
        pclink::ui_warning(format("LASERSHUT: Invalid laser number (%d)", laser + 1));
        failed();
        return;
    }
    if (PKControlDoPKEvent(laser, 0, 0, float(duration)) != 0) failed();
}

void setlaserpower_com(void* args) {
    const char* text = text_of(args);
    int laser;
    float power;
    if (empty(text) || std::sscanf(text, "%d,%f", &laser, &power) != 2) {
        pclink::ui_warning(
            "Incomplete arguments to SETLASERPOWER command.\nUse SETLASERPOWER "
            "laser_number,power");
        failed();
        return;
    }
    if (iPKControlIsEmulated()) return;
    // The argument counts lasers from 0 and the controller from 1: "0,25" sends
    // "SET_LASER_POWER,1,25.00".
    send_command(format("SET_LASER_POWER,%d,%.2f", laser + 1, power));
}

// LASER_ON_OFF acts only with the four-laser module.
void laser_on_off_com(void* args) {
    if (!iPKControlIsModuleType3()) return;
    std::string text = empty(text_of(args)) ? std::string() : text_of(args);
    // Turning commas into blanks lets one scan read both "0,off" and "0 off".
    for (char& c : text)
        if (c == ',') c = ' ';
    int laser = -1;
    char word[16] = "";
    const int fields = std::sscanf(text.c_str(), "%d %15s", &laser, word);
    if (fields < 1 || laser < 0 || laser >= laser_count()) {
        pclink::ui_warning(format("LASER_ON_OFF: Invalid laser number (%d)", laser + 1));
        failed();
        return;
    }
    // Zero power is how a laser is switched off. Any other second word, or none at all, asks the
    // module for the laser's power and sends that.
    float power = 0;
    if (fields < 2 || strcasecmp(word, "off") != 0) PKControlGetLaserPower(laser, &power, nullptr);
    send_command(format("SET_LASER_POWER,%d,%.2f", laser + 1, power));
}

void activatelaser_com(void* args) {
    const char* text = text_of(args);
    int laser;
    if (empty(text) || std::sscanf(text, "%d", &laser) != 1) {
        failed();
        return;
    }
    if (iPKControlIsEmulated()) return;
    // Shifted by one as in SETLASERPOWER: laser 0 here is laser 1 for the controller.
    send_command(format("SET_ACTIVE_LASER,%d", laser + 1));
}

void ttl_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) return;
    std::string copy(text);
    // These values stand for fields that are left out or empty: "2,off,100" sends "TTL,2,0,100",
    // while ",,20" sends "TTL,1,1,20".
    int line = 1, state = 1, ms = 50;
    size_t field = 0, begin = 0;
    // The comparison includes the end of the text, so an empty field after a last comma is still
    // visited; the loop ends at the field that has no comma behind it.
    while (begin <= copy.size()) {
        size_t comma = copy.find(',', begin);
        std::string part =
            copy.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        size_t a = part.find_first_not_of(" \t");
        part = a == std::string::npos ? "" : part.substr(a);
        if (field == 0 && !part.empty()) line = std::atoi(part.c_str());
        // Only text beginning with "off" changes the state; anything else leaves it on.
        if (field == 1 && strncasecmp(part.c_str(), "off", 3) == 0) state = 0;
        if (field == 2 && !part.empty()) ms = std::atoi(part.c_str());
        field++;
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    send_command(format("TTL,%d,%d,%d", line, state, ms));
}

void pd_com(void* args) {
    const char* text = text_of(args);
    if (empty(text)) return;
    // Only the first letter counts, in either case: A starts the sensor and R reads it. Other
    // letters are ignored without a message.
    char letter = char(std::toupper(static_cast<unsigned char>(text[0])));
    if (letter == 'A') {
        if (iPCCommand("PD,A", nullptr, 1) < 0) {
            pclink::ui_warning("Unable to start the photosensor.");
            failed();
        }
        return;
    }
    if (letter != 'R') return;
    float value = 1.0f;
    if (iPCIsEmulator()) {
        // Static, so the generator is seeded once per run and successive readings differ.
        static std::minstd_rand random{std::random_device{}()};
        // Simulated readings spread from 0.95 to about 1.075, so some fall below the floor of 1
        // applied further down.
        value = 0.95f +
                0.125f * float(random() - random.min()) / float(random.max() - random.min() + 1.0);
    } else {
        char reply[PC_REPLY_SIZE] = "";
        if (iPCCommand("PD,R", reply, 1) < 0) {
            pclink::ui_warning("Unable to read the photosensor.");
            failed();
            return;
        }
        // An empty answer is told apart from one that is no number, so that the warning names the
        // actual problem.
        if (!reply[0]) {
            pclink::ui_warning("No photosensor value returned from LV Controller.");
            failed();
            return;
        }
        if (std::sscanf(reply, "%f", &value) != 1) {
            pclink::ui_warning("Problem getting photosensor value from LV Controller.");
            failed();
            return;
        }
    }
    // The stored reading never falls below 1: 0.97 is kept as 1.0 and 1.05 as it is. A NaN fails
    // this test too and becomes 1.0.
    if (value > 1.0f) {
        pcrec::photosensor() = value;
        if (pclink::debug_on()) std::printf("Photosensor meas.=%.1f\n", value);
    } else {
        pcrec::photosensor() = 1.0f;
    }
    pcrec::dispatch("UPDATEIMGSTATSGUI");
}

void local_com(void*) {
    send_command("LOCAL");
}
void remote_com(void*) {
    send_command("REMOTE");
}

void sht_com(void*) {
    // Sends the shutter flags already in the record to the controller, the opposite direction to
    // ACTSHUT, which takes a mask and updates the record from it.
    send_command(format("SH,%d", pcrec::shutter_mask()));
}

void sockrbuf_com(void* args) {
    const char* text = text_of(args);
    int fd = iPCGetDescriptor();
    // Only an open network connection has a socket to adjust; in other modes the command does
    // nothing.
    if (empty(text) || fd <= 0 || iPCGetTransportMode() != PC_MODE_NETWORK) return;
    int bytes = std::atoi(text);
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) != 0) {
        std::fprintf(stderr, "Unable to set socket receive buffer size: %s\n",
                     std::strerror(errno));
        failed();
    }
}

void pcpoll_com(void*) {
    iPCStartPolling();
}

void resetpc_com(void*) {
    // A closed network link is reopened first; an open link, or another transport, goes straight
    // to the reset.
    if (strcasecmp(pclink::transport_word().c_str(), "network") == 0 && iPCGetDescriptor() <= 0) {
        pclink::ui_post_info("Reconnecting to the Instrument Controller. \nThis may take a while.",
                             5);
        if (iPCConnectNetwork(1) != 0) {
            pclink::ui_error("Reconnection failed. Is the instrument controller running?");
            failed();
            return;
        }
        pclink::ui_post_info("Reconnected to the Instrument Controller.", 5);
    }
    // Input left over from earlier commands is thrown away before RST, so it cannot be mistaken
    // for the reply to it.
    iClearSerialInput();
    iDrainNetworkInput(4096);
    if (send_command("RST") < 0) return;
    if (!iPCIsPolling()) {
        // The longer limit is set before polling starts, and a poll already running keeps its own
        // setting.
        dPCTimeout = 180.0;
        iPCStartPolling();
    }
}

// Archives the controller's INI into the user settings folder.
void archive_configuration() {
    const char* folder = IWGetUserConfigDirectory();
    // Without a user folder the file goes into the current directory.
    std::string path = std::string(folder ? folder : ".") + "/mc770_lv.ini";
    std::printf("Archiving IC configuration file to %s\n", path.c_str());
    if (iPCIsEmulator()) {
        std::printf(
            "IC Configuration file would have been downloaded here, but emulator is "
            "currently active.\n");
        return;
    }
    char reply[PC_REPLY_SIZE] = "";
    // The transfer has two steps: the reply to the command gives the file size, and iGetFile then
    // fetches that many bytes. The final 0 keeps the link from showing its own error. Failures are
    // only printed and leave the status alone, so PCEXIT goes on to disconnect.
    if (iPCCommand("GETINI", reply, 0) < 0) {
        std::fprintf(stderr, "ERROR: IC Command \"GETINI\" failed to return a proper response.\n");
        return;
    }
    long size = 0;
    // A reply of "20480" announces 20480 bytes; a missing or negative size stops before any
    // transfer.
    if (std::sscanf(reply, "%ld", &size) != 1 || size < 0) {
        std::fprintf(stderr, "ERROR: Unable to determine file size for IC config archival.\n");
        return;
    }
    if (iGetFile(path.c_str(), size) != 0)
        std::fprintf(stderr, "ERROR: IC configuration archival failed!\n");
}

// Archives the focus-hold unit's calibrations into the user settings
// folder.
void archive_focus_calibrations() {
    const char* folder = IWGetUserConfigDirectory();
    std::string path = std::string(folder ? folder : ".") + "/mc770_lv_SLIO_Calibration.zip";
    std::printf("Archiving SLIO Calibration Archive file to %s\n", path.c_str());
    if (iPCIsEmulator()) {
        std::printf(
            "IC SLIO Calibration Archive .zip file would have been\ndownloaded here, but "
            "emulator is currently active.\n");
        return;
    }
    char reply[PC_REPLY_SIZE] = "";
    // Uses the same exchange as GETINI, size first and then the data.
    if (iPCCommand("GETBACKUP", reply, 0) < 0) {
        std::fprintf(stderr,
                     "ERROR: IC Command \"GETBACKUP\" failed to return a proper response.\n");
        return;
    }
    long size = 0;
    if (std::sscanf(reply, "%ld", &size) != 1 || size < 0) {
        std::fprintf(stderr,
                     "ERROR: Unable to determine file size for SLIO Calibration archival.\n");
        return;
    }
    if (iGetFile(path.c_str(), size) != 0)
        std::fprintf(stderr, "ERROR: SLIO Calibration archival failed!\n");
}

void pcexit_com(void*) {
    // With no open descriptor there is nothing to close, except in emulator mode, which has to be
    // ended as well.
    if (iPCGetDescriptor() <= 0 && iPCGetTransportMode() != PC_MODE_EMULATOR) return;
    if (iPCIsConnected()) {
        // Both archives need the working link, so they come before disconnect().
        archive_configuration();
        // The calibrations are fetched only when a focus unit is present and the stage can hold a
        // plate.
        if (iFocusSLIOPresent() && iStageCanHoldPlate()) archive_focus_calibrations();
    }
    pclink::disconnect();
}

// Runs parallel to kHandlers: the entry at one index is served by the handler at the same index,
// and the null ends the table. A new keyword needs an entry at the same place in both and a higher
// count in the two assertions below.
const char* const kNames[] = {"PD",
                              "RESETPC",
                              "PCEXIT",
                              "GETXYZ",
                              "GETZ",
                              "^PCTALK",
                              "IC",
                              "MASTAGE",
                              "MRSTAGE",
                              "MZSTAGE",
                              "NP",
                              "^EM",
                              "^EX",
                              "^ND",
                              "^EXEM",
                              "^FILT",
                              "ROT",
                              "^SETSYNC",
                              "ACTSHUT",
                              "LASERSHUT",
                              "^SHT",
                              "^PCPOLL",
                              "REMOTE",
                              "LOCAL",
                              "SETLASERPOWER",
                              "LASER_ON_OFF",
                              "ACTIVATELASER",
                              "DOLASEREVENT",
                              "TTL",
                              "^SOCKRBUF",
                              nullptr};

// Some handlers appear twice on purpose: ic_com serves ^PCTALK and IC, and lasershut_com serves
// LASERSHUT and DOLASEREVENT. Entries must therefore not be merged, or every later keyword would
// call the wrong handler.
void (*const kHandlers[])(void*) = {pd_com,
                                    resetpc_com,
                                    pcexit_com,
                                    getxyz_com,
                                    getz_com,
                                    ic_com,
                                    ic_com,
                                    mastage_com,
                                    mrstage_com,
                                    mzstage_com,
                                    np_com,
                                    em_com,
                                    ex_com,
                                    nd_com,
                                    exem_com,
                                    filt_com,
                                    rot_com,
                                    setsync_com,
                                    actshut_com,
                                    lasershut_com,
                                    sht_com,
                                    pcpoll_com,
                                    remote_com,
                                    local_com,
                                    setlaserpower_com,
                                    laser_on_off_com,
                                    activatelaser_com,
                                    lasershut_com,
                                    ttl_com,
                                    sockrbuf_com,
                                    nullptr};

// Thirty keywords and the closing null. The assertions catch an entry added to only one table, but
// not two entries in a different order.
static_assert(sizeof kNames / sizeof kNames[0] == 31);
static_assert(sizeof kHandlers / sizeof kHandlers[0] == 31);

bool g_registered = false;

}  // namespace

namespace pclink {

void reset_keywords() {
    // Only the flag is cleared, so the next iPCRegisterKeywords call registers the table again.
    g_registered = false;
}

}  // namespace pclink

extern "C" {

int iPCRegisterKeywords(void) {
    // A registry emptied since (a new program record) needs them again.
    if (g_registered && iLookupKeyword(kNames[0]) >= 0) return 1;
    // The flag is set only after this succeeds, so a failed registration can simply be tried
    // again.
    if (!pcrec::register_table(kNames, kHandlers)) return 0;
    g_registered = true;
    return 1;
}

void vPCApplyShutterMask(void* args) {
    sht_com(args);
}

int iWaitAndReadStageXYZ(int update) {
    // The emulator counts as success and leaves the stored position alone.
    if (iPCIsEmulator()) return 0;
    // This exchange must finish before the position is requested, since both use the same link.
    iPCCommand("WFS;", nullptr, 1);
    char reply[PC_REPLY_SIZE] = "";
    int r = iPCCommand("C;", reply, 1);
    float x, y, z;
    // Three numbers need at least 5 characters, and a reply longer than 125 is treated as garbled.
    if (r < 5 || r > 125 || std::sscanf(reply, "%f,%f,%f", &x, &y, &z) != 3 ||
        !finite_position(x, y, z)) {
        if (pclink::debug_on()) std::printf("Garbled Response: %s\n", reply);
        // After a bad reply both inputs are emptied, so that its remains do not end up in the next
        // answer. The old position stays in the record and the caller gets 1.
        iClearSerialInput();
        iDrainNetworkInput(1);
        iDrainNetworkInput(1);
        return 1;
    }
    // The position is stored before the update flag is tested, so a call with 0 still refreshes
    // the record and merely skips the display. Swapping the two conditions would lose the new
    // position.
    if (store_position(x, y, z) && update) update_stage_gui();
    return 0;
}

}  // extern "C"
