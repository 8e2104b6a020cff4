// Simulated USB devices: the focus-hold board answering from a focus curve at
// the stage's Z, the inert laser module, and their transport.

#include "mc770/simusb.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "mc770/controller.h"
#include "mc770/motor.h"
#include "mc770/slio.h"
#include "mc770/usbctl.h"

namespace {

constexpr const char* kCurveFile = "c:/mc770_lv/data/slio/sweep10x.csv";

// Written by "sbv" and read back by "gbv". It lives outside the device objects, so reopening a
// device keeps it and SimUsb_vReset clears it.
int g_boardValue = 0;
int g_adcCounter = 0;
std::map<std::string, std::shared_ptr<SimUSBDevice>> g_devices;

// Just the text is lowered, so the prefix must be given in lower case. The cast keeps tolower
// defined for characters with a negative value.
bool starts_with(const std::string& text, const char* prefix) {
    size_t n = std::char_traits<char>::length(prefix);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The stage position of the first Z motor.
double stage_z() {
    const MotorList& z = IN_Hardware.zList;
    return z.count > 0 && z.motors[0] ? z.motors[0]->position : 0.0;
}

// ---- built-in curve ----
// Each window is a peak over a base: b0 + b1 * shape(z) + A * exp(-(z-p)^2 / 2s^2),
// the shape the error function (windows 0 and 1) or z itself (window 2), so
// that the curve passes through the fixed rows and stays single-peaked.
struct WindowModel {
    double peak, sigma, b0 = 0, b1 = 0, amplitude = 0;
    bool erfBase = false;

    double gauss(double z) const {
        return std::exp(-(z - peak) * (z - peak) / (2 * sigma * sigma));
    }
    double shape(double z) const {
        return erfBase ? std::erf((z - peak) / (sigma * std::sqrt(2.0))) : z;
    }
    double at(double z) const { return b0 + b1 * shape(z) + amplitude * gauss(z); }
};

constexpr double kFirstRow[10] = {335.429, 482.429, 1067.14, 250.714, 307.143,
                                  653.286, 544.429, 285.714, 451.286, 351.0};
constexpr double kMiddleRow[3] = {10934.7, 5631.0, 1445.0};  // Z 0.02
constexpr double kLastRow[3] = {350.571, 775.0, 2839.71};    // Z -19.98

// Expands the determinant along the first row.
double det3(const double m[3][3]) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Fits b0, b1 and the amplitude through the three fixed rows of a window.
void fit_three(WindowModel* m, int window) {
    const double zs[3] = {20.0, 0.02, -19.98};
    const double vs[3] = {kFirstRow[window], kMiddleRow[window], kLastRow[window]};
    double a[3][3];
    for (int r = 0; r < 3; ++r) {
        a[r][0] = 1.0;
        a[r][1] = m->shape(zs[r]);
        a[r][2] = m->gauss(zs[r]);
    }
    double d = det3(a);
    double out[3];
    for (int c = 0; c < 3; ++c) {
        double b[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k) b[r][k] = k == c ? vs[r] : a[r][k];
        out[c] = det3(b) / d;
    }
    m->b0 = out[0];
    m->b1 = out[1];
    m->amplitude = out[2];
}

std::vector<FocusCurveRow> build_curve() {
    WindowModel models[10];
    for (int w = 0; w < 10; ++w) {
        // The place in kFocusOrder, counted from 1, spaces the peaks 2 apart: rank 1 peaks at Z 8,
        // rank 5 at 0 and rank 10 at -10.
        int rank = 1 + static_cast<int>(std::find(kFocusOrder, kFocusOrder + 10, w) - kFocusOrder);
        WindowModel& m = models[w];
        m.peak = (5 - rank) * 2.0;
        m.sigma = 3.0;
        if (w == 0 || w == 1) {
            m.erfBase = true;
            fit_three(&m, w);
        } else if (w == 2) {
            // The lowest window peaks below the curve's end.
            m.peak = -22.0;
            m.sigma = 8.0;
            fit_three(&m, w);
        } else {
            m.amplitude = 6000.0;
            // Chosen so that at Z 20 base and peak add up to the window's first-row value.
            m.b0 = kFirstRow[w] - m.amplitude * m.gauss(20.0);
        }
    }
    std::vector<FocusCurveRow> rows(2000);
    for (int k = 0; k < 2000; ++k) {
        // Z falls from 20 in steps of 0.02: row 999 is at 0.02 and row 1999 at -19.98, the heights
        // fit_three uses.
        double z = 20.0 - 0.02 * k;
        rows[k][0] = z;
        for (int w = 0; w < 10; ++w) rows[k][1 + w] = models[w].at(z);
    }
    // The fixed rows are written over the computed ones, so they hold the exact numbers without
    // rounding error from the fit or the steps.
    rows[0][0] = 20.0;
    for (int w = 0; w < 10; ++w) rows[0][1 + w] = kFirstRow[w];
    rows[999][0] = 0.02;
    rows[1999][0] = -19.98;
    for (int w = 0; w < 3; ++w) {
        rows[999][1 + w] = kMiddleRow[w];
        rows[1999][1 + w] = kLastRow[w];
    }
    return rows;
}

// Fields of one line; false when the line ends inside an escape.
bool tokenize(const std::string& line, std::vector<std::string>* fields) {
    // Starts with one empty field, so an empty line yields one field and not none. A quoted comma
    // stays in its field and the quotes are dropped: "1,5",2 gives the fields 1,5 and 2.
    fields->assign(1, "");
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '\\') {
            if (i + 1 >= line.size()) return false;
            fields->back() += line[++i];
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            fields->emplace_back();
        } else {
            fields->back() += c;
        }
    }
    return true;
}

}  // namespace

std::vector<FocusCurveRow> SimSLIO_ParseCurve(const std::string& text) {
    std::vector<FocusCurveRow> rows;
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> fields;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Lines that do not split into exactly 11 fields, Z and ten windows, are dropped without
        // an error.
        if (!tokenize(line, &fields) || fields.size() != 11) continue;
        FocusCurveRow row;
        for (int i = 0; i < 11; ++i) row[i] = std::strtod(fields[i].c_str(), nullptr);
        rows.push_back(row);
    }
    return rows;
}

const std::vector<FocusCurveRow>& SimSLIO_BuiltInCurve() {
    static const std::vector<FocusCurveRow> curve = build_curve();
    return curve;
}

SimSLIO::SimSLIO() {
    std::ifstream in(UTL_sMapPath(kCurveFile));
    // Without the file curve_ stays empty, which makes valuesAt use the built-in curve. A file
    // with no usable row has the same effect.
    if (!in) return;
    std::ostringstream text;
    text << in.rdbuf();
    curve_ = SimSLIO_ParseCurve(text.str());
}

SimSLIO::SimSLIO(std::vector<FocusCurveRow> curve) : curve_(std::move(curve)) {}

// Interpolates linearly between the two rows around Z. The built-in curve runs down in Z, while a
// loaded one is searched as running up. In the built-in curve Z 19.97 lies between rows 1 and 2,
// at 19.98 and 19.96, so t is 0.5.
std::array<double, 10> SimSLIO::valuesAt(double z) const {
    std::array<double, 10> out{};
    const bool builtIn = curve_.empty();
    const std::vector<FocusCurveRow>& rows = builtIn ? SimSLIO_BuiltInCurve() : curve_;
    const size_t n = rows.size();
    // With a single row there is no interval, and n - 2 below would wrap around.
    if (n == 1) {
        for (int w = 0; w < 10; ++w) out[w] = rows[0][1 + w];
        return out;
    }
    size_t k = 0;
    while (k < n - 2 && !(builtIn ? rows[k + 1][0] < z : rows[k + 1][0] > z)) ++k;
    const FocusCurveRow& a = rows[k];
    const FocusCurveRow& b = rows[k + 1];
    // Rows of equal Z give the first one's values.
    double t = b[0] != a[0] ? (z - a[0]) / (b[0] - a[0]) : 0.0;
    for (int w = 0; w < 10; ++w) out[w] = a[1 + w] + t * (b[1 + w] - a[1 + w]);
    return out;
}

int SimSLIO::handleCommand(const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data) {
    if (starts_with(command, "bme") || starts_with(command, "afc") || starts_with(command, "af,") ||
        starts_with(command, "afi")) {
        *reply += "~";
    } else if (starts_with(command, "sbv")) {
        // The number starts at the seventh character; a shorter command sets 0.
        g_boardValue = command.size() > 6 ? std::atoi(command.c_str() + 6) : 0;
        *reply += "~";
    } else if (starts_with(command, "sysinf")) {
        *reply += "~3.141";
    } else if (starts_with(command, "get_adc1")) {
        *reply += std::to_string(g_adcCounter++) + "\n";
    } else if (starts_with(command, "send_trace")) {
        data->clear();
        for (double v : valuesAt(stage_z())) {
            // The integer part, kept inside a 16-bit word (0 for no number).
            double clamped = std::isnan(v) ? 0.0 : std::clamp(std::trunc(v), 0.0, 65535.0);
            // Ten windows of 25 equal words make 250 in all. At Z 20 window 2 is 1067.14, so words
            // 50 to 74 hold 1067.
            data->insert(data->end(), 25, static_cast<std::uint16_t>(clamped));
        }
    } else if (starts_with(command, "gbv")) {
        *reply += "~" + std::to_string(g_boardValue);
    } else {
        *reply += "!";
    }
    return static_cast<int>(data->size());
}

int SimKBW2::handleCommand(const std::string&, std::string*, std::vector<std::uint16_t>*) {
    return 1;
}

// The handle is the address of the map key, which stays put when other entries are added. Opening
// the same identity again puts in a fresh device under the same handle. An unknown or null
// identity gives null.
void* SimUsb_iOpenDevice(const char* identity, int) {
    const std::string id = identity ? identity : "";
    std::shared_ptr<SimUSBDevice> device;
    if (id == kFocusHoldIdentity)
        device = std::make_shared<SimSLIO>();
    else if (id == kLaserModuleIdentity)
        device = std::make_shared<SimKBW2>();
    else
        return nullptr;
    auto it = g_devices.find(id);
    if (it == g_devices.end()) it = g_devices.emplace(id, nullptr).first;
    it->second = device;
    return const_cast<std::string*>(&it->first);
}

// The device stays in g_devices, so its handle keeps working until SimUsb_vReset.
void SimUsb_vCloseDevice(void*) {}

int SimUsb_iExchange(void*, const char*, char*, int, int) {
    return 1;
}

int SimUsb_iExchangeBinary(void* device, const std::string& command, std::string* reply,
                           std::vector<std::uint16_t>* data) {
    // The handle is compared and not dereferenced, so null or an unknown pointer simply finds no
    // device and returns 1.
    for (auto& [id, sim] : g_devices)
        if (&id == device && sim) return sim->handleCommand(command, reply, data);
    return 1;
}

void SimUsb_vReset() {
    // Erases the keys that handles point to, so devices must be opened again afterwards.
    g_devices.clear();
    g_boardValue = 0;
    g_adcCounter = 0;
}
