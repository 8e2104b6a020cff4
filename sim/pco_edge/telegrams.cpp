// Telegrams of the simulated camera: each request code read or sets the
// camera's state and gets its answer (code | 0x80), or an error answer
// (code | 0xC0) with a 32-bit error code.

#include <cstring>

#include "pco_sim.hpp"

namespace pco_sim {
namespace {

// Refuses a request code that the switch in handle_telegram lacks, and one that the simulated
// firmware is too old for, so a host cannot tell the two cases apart by the error.
constexpr std::uint32_t kNotSupported = 0x80001020;
// Refuses a known request whose parameters are out of range. The checks run before anything is
// stored, so a refused request leaves the camera's settings as they were.
constexpr std::uint32_t kInvalidValue = 0x80001021;
// Request 0x2211 clears a defect list only if the telegram carries both of these keys, in this
// order.
constexpr std::uint32_t kClearKey1 = 0x5043424C;
constexpr std::uint32_t kClearKey2 = 0x434C5221;
// Upper limit for the total that 0x2011 accepts, also reported by 0x2111 so that a host can read
// it.
constexpr int kDefectMaximum = 1024;

// Reads a 16-bit parameter, low byte first: bytes 0x12 0x05 give 0x0512. An offset past the end
// gives 0 instead of failing, so parameters missing from a short telegram count as zero. The bound
// is the whole telegram, its checksum byte included.
std::uint16_t u16(const std::vector<unsigned char>& t, std::size_t o) {
    return o + 1 < t.size() ? static_cast<std::uint16_t>(t[o] | (t[o + 1] << 8)) : 0;
}
// Low word first: 115200 arrives as the words 0xC200 and 0x0001. Each half has its own bounds
// check, so a telegram that ends in between yields the low half alone.
std::uint32_t u32(const std::vector<unsigned char>& t, std::size_t o) {
    return u16(t, o) | (static_cast<std::uint32_t>(u16(t, o + 2)) << 16);
}

// Buffer of one whole answer. The size counts the 4 header bytes (code and length) and the
// trailing checksum, so parameters start at offset 4 and a 7-byte answer holds a single 16-bit
// word. Bytes that no put call touches stay zero; finish fills in header and checksum. The put
// calls do not check the offset, so a field must end before the last byte.
struct Answer {
    std::vector<unsigned char> bytes;
    explicit Answer(int size) : bytes(static_cast<std::size_t>(size), 0) {}
    // Keeps the low 16 bits only. Callers cast negative values to unsigned first, and these then
    // travel in two's complement: -10 becomes 0xFFF6.
    void put16(std::size_t o, std::uint32_t v) {
        bytes[o] = static_cast<unsigned char>(v);
        bytes[o + 1] = static_cast<unsigned char>(v >> 8);
    }
    void put32(std::size_t o, std::uint32_t v) {
        put16(o, v & 0xFFFF);
        put16(o + 2, v >> 16);
    }
};

// Completes a telegram. It takes the bytes by value, so the caller's buffer stays unchanged, and
// needs at least 5 of them, or the checksum would overwrite the header. The checksum is the sum of
// all bytes but the last, modulo 256, the same rule serial_packet applies to requests. For reply
// code 0x0390 without parameters the bytes are 90 03 05 00 and the checksum is 0x98.
void finish(std::vector<unsigned char>* out, std::uint16_t code, std::vector<unsigned char> bytes) {
    bytes[0] = static_cast<unsigned char>(code);
    bytes[1] = static_cast<unsigned char>(code >> 8);
    bytes[2] = static_cast<unsigned char>(bytes.size());
    bytes[3] = static_cast<unsigned char>(bytes.size() >> 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    bytes.back() = static_cast<unsigned char>(sum);
    *out = std::move(bytes);
}

// Nine bytes: header, the 32-bit error at offset 4, checksum. Request 0x0711 is refused with code
// 0x07D1, where its normal answer would carry 0x0791.
void error_answer(std::vector<unsigned char>* out, std::uint16_t code, std::uint32_t error) {
    Answer a(9);
    a.put32(4, error);
    finish(out, static_cast<std::uint16_t>(code | 0xC0), a.bytes);
}

// The small margin keeps a version equal to 5.16 supported despite floating-point rounding, while
// 5.15 is refused. A telegram tied to a firmware version needs its code here, since
// handle_telegram asks before it looks at the code itself.
bool firmware_supports(const Camera& camera, int code) {
    // The camera-setup telegrams arrived with processor firmware 5.16.
    if ((code == 0x1110 || code == 0x1210) && camera.options.firmware < 5.16 - 1e-9) return false;
    return true;
}

// Cuts the text at room bytes and adds no terminator. Shorter text is followed by the zeros
// already in the buffer; text that fills the room has none after it.
void put_text(Answer& a, std::size_t offset, const std::string& text, std::size_t room) {
    std::memcpy(a.bytes.data() + offset, text.data(), std::min(text.size(), room));
}

}  // namespace

// Needs the options to be parsed already. Any model other than "4.2" keeps the size and pixel
// rates Camera starts with, 2560 x 2160. The region is set after the size because it is derived
// from it. The defect lists get a few entries so that reading them returns data from the start.
void set_model(Camera& camera) {
    if (camera.options.model == "4.2") {
        camera.width = 2048;
        camera.height = 2048;
        camera.pixelRates[0] = 95333333;
        camera.pixelRates[1] = 272250000;
    }
    camera.x0 = camera.y0 = 1;
    camera.x1 = camera.width;
    camera.y1 = camera.height;
    camera.pixelRate = camera.pixelRates[0];
    camera.defects[1] = {{100, 200}, {300, 400}};
    camera.defects[0] = {{50, 60}};
}

// Expects one complete telegram whose length and checksum serial_packet has verified. The code
// selects a case, which reads parameters from offset 4 on, updates or reports the camera's state
// and builds the answer in *out. Nothing is sent from here: the caller may still alter the answer
// for a fault, sends it, and makes the frame of a software trigger afterwards.
void handle_telegram(Camera& camera, const std::vector<unsigned char>& t,
                     std::vector<unsigned char>* out) {
    const std::uint16_t code = u16(t, 0);
    out->clear();
    if (!firmware_supports(camera, code)) return error_answer(out, code, kNotSupported);
    const std::uint16_t reply = static_cast<std::uint16_t>(code | 0x80);
    // Acknowledges a request with all parameters zero; stored values are not echoed. The size is
    // the total answer length that belongs to the request.
    auto plain = [&](int size) {
        Answer a(size);
        finish(out, reply, a.bytes);
    };
    switch (code) {
        // Only the trigger mode and the region return to their start values. Exposure, pixel rate,
        // recording state and baud rate stay as they are.
        case 0x0310: {  // reset settings
            camera.triggerMode = 0;
            camera.x0 = camera.y0 = 1;
            camera.x1 = camera.width;
            camera.y1 = camera.height;
            return plain(5);
        }
        case 0x0110: {  // camera type
            Answer a(23);
            a.put16(4, 0x1340);
            a.put16(6, camera.options.model == "4.2" ? 0 : 1);
            a.put32(8, 770042);
            a.put32(12, 0x0102);
            // Version times 100 as an integer, 5.16 giving 516. Adding 0.5 rounds to nearest;
            // plain truncation could give 515 if the product fell just below 516.
            a.put32(16, static_cast<std::uint32_t>(camera.options.firmware * 100 + 0.5));
            a.put16(20, 6);
            return finish(out, reply, a.bytes);
        }
        case 0x0111: {  // camera description
            Answer a(161);
            a.put16(8, static_cast<std::uint32_t>(camera.width));
            a.put16(10, static_cast<std::uint32_t>(camera.height));
            a.put16(16, static_cast<std::uint32_t>(camera.dynamicBits));
            a.put16(26, static_cast<std::uint32_t>(camera.options.hstep));
            a.put16(28, static_cast<std::uint32_t>(camera.options.vstep));
            a.put32(32, camera.pixelRates[0]);
            a.put32(36, camera.pixelRates[1]);
            if (!camera.options.noConversion) {
                a.put16(48, 46);
                a.put16(50, 23);
            }
            // The same limits, -10 and 20, that request 0x1111 enforces; change them together.
            a.put16(102, static_cast<std::uint16_t>(-10));
            a.put16(104, 20);
            return finish(out, reply, a.bytes);
        }
        case 0x0210: {  // health
            Answer a(17);
            a.put32(12, camera.recording ? 4 : 0);
            return finish(out, reply, a.bytes);
        }
        case 0x0211: {
            Answer a(13);
            a.put16(4, static_cast<std::uint32_t>(camera.x0));
            a.put16(6, static_cast<std::uint32_t>(camera.y0));
            a.put16(8, static_cast<std::uint32_t>(camera.x1));
            a.put16(10, static_cast<std::uint32_t>(camera.y1));
            return finish(out, reply, a.bytes);
        }
        case 0x0311: {
            int x0 = u16(t, 4), y0 = u16(t, 6), x1 = u16(t, 8), y1 = u16(t, 10);
            // Coordinates are 1-based and inclusive, so 1 .. 2560 is the full width of the larger
            // sensor and x0 == x1 is a valid region one column wide. Missing parameters read as 0
            // and are refused here.
            if (x0 < 1 || y0 < 1 || x1 > camera.width || y1 > camera.height || x1 < x0 || y1 < y0)
                return error_answer(out, code, kInvalidValue);
            camera.x0 = x0;
            camera.y0 = y0;
            camera.x1 = x1;
            camera.y1 = y1;
            return plain(13);
        }
        // Stored as raw numbers. Their units come from the time bases of request 0x0D12, so
        // changing a base later changes what these values mean.
        case 0x0212:
            camera.delay = u32(t, 4);
            camera.exposure = u32(t, 8);
            return plain(13);
        case 0x0412:
            camera.triggerMode = u16(t, 4);
            return plain(7);
        // The word is 1 only in trigger mode 1 while recording. The caller looks at the mode
        // alone, so in mode 1 without recording the answer is 0 and make_frame logs a lost frame.
        // A 1 does not promise a frame either: the grabber must be acquiring too.
        case 0x0512: {  // force trigger; the frame follows in the caller
            Answer a(7);
            a.put16(4, camera.triggerMode == 1 && camera.recording ? 1 : 0);
            return finish(out, reply, a.bytes);
        }
        case 0x0514: {
            Answer a(7);
            a.put16(4, static_cast<std::uint32_t>(camera.recording));
            return finish(out, reply, a.bytes);
        }
        case 0x0614:
            camera.recording = u16(t, 4) ? 1 : 0;
            return plain(7);
        case 0x0610: {
            Answer a(11);
            // Ten times the stored setpoint: 5 is sent as 50, and -10 as -100, which is 0xFF9C.
            a.put16(4, static_cast<std::uint32_t>(camera.coolingSetpoint * 10));
            a.put16(6, 350);
            a.put16(8, 400);
            return finish(out, reply, a.bytes);
        }
        case 0x0611: {
            Answer a(9);
            a.put32(4, camera.pixelRate);
            return finish(out, reply, a.bytes);
        }
        case 0x0711: {
            std::uint32_t rate = u32(t, 4);
            if (rate != camera.pixelRates[0] && rate != camera.pixelRates[1])
                return error_answer(out, code, kInvalidValue);
            camera.pixelRate = rate;
            return plain(9);
        }
        case 0x0810: {  // device versions
            Answer a(207);
            a.put16(4, 2);
            put_text(a, 6, "Main uP", 16);
            int major = static_cast<int>(camera.options.firmware);
            // Splits the rounded version into its two parts: 5.16 gives 516, hence minor 16 and
            // major 5. The minor byte comes first.
            int minor = static_cast<int>(camera.options.firmware * 100 + 0.5) % 100;
            a.bytes[22] = static_cast<unsigned char>(minor);
            a.bytes[23] = static_cast<unsigned char>(major);
            // Entries are 20 bytes apart, the first at offset 6, with the name in the first 16
            // bytes and the version right behind it.
            put_text(a, 26, "Main FPGA", 16);
            a.bytes[42] = 7;
            a.bytes[43] = 2;
            return finish(out, reply, a.bytes);
        }
        case 0x0A10: {
            Answer a(45);
            put_text(a, 4, "pco.edge " + camera.options.model + " (simulated)", 40);
            return finish(out, reply, a.bytes);
        }
        case 0x0A14:
            return plain(5);
        case 0x0B10: {
            Answer a(19);
            a.put16(4, static_cast<std::uint32_t>(camera.fanMode));
            a.put16(14, static_cast<std::uint32_t>(camera.fanValue));
            return finish(out, reply, a.bytes);
        }
        case 0x0C10:
            camera.fanMode = u16(t, 4);
            camera.fanValue = u16(t, 6);
            return plain(11);
        case 0x0D12:
            camera.delayBase = u16(t, 4);
            camera.exposureBase = u16(t, 6);
            return plain(9);
        case 0x0D14:
            camera.timestampMode = u16(t, 4);
            return plain(7);
        case 0x0E12: {
            Answer a(7);
            a.put16(4, static_cast<std::uint32_t>(camera.powerDown));
            return finish(out, reply, a.bytes);
        }
        case 0x0F12:
            camera.powerDown = u16(t, 4);
            return plain(7);
        // The frame time is split into whole seconds and the remaining nanoseconds, as nanoseconds
        // alone would overflow 32 bits after about 4.29 s. A frame of 1234.5 ms is sent as 1 and
        // 234500000.
        case 0x1012: {
            double ms = frame_ms(camera);
            Answer a(13);
            a.put32(4, static_cast<std::uint32_t>(ms / 1000));
            a.put32(8,
                    static_cast<std::uint32_t>((ms - static_cast<long>(ms / 1000) * 1000.0) * 1e6));
            return finish(out, reply, a.bytes);
        }
        // Only the second word is kept. Request 0x1116 returns it whatever first word it is asked
        // with, and echoes that first word.
        case 0x1016:
            camera.interfaceFormat = u16(t, 6);
            return plain(13);
        case 0x1116: {
            Answer a(13);
            a.put16(4, u16(t, 4));
            a.put16(6, static_cast<std::uint32_t>(camera.interfaceFormat));
            return finish(out, reply, a.bytes);
        }
        case 0x1110: {
            int type = u16(t, 4);
            Answer a(23);
            a.put16(4, static_cast<std::uint32_t>(type));
            // Looking up a type that was never set creates an entry of two zeros, so it reads as
            // 0, 0 and not as an error.
            a.put32(6, camera.setups[type].first);
            a.put32(10, camera.setups[type].second);
            return finish(out, reply, a.bytes);
        }
        case 0x1210:
            camera.setups[u16(t, 4)] = {u32(t, 6), u32(t, 10)};
            return plain(23);
        case 0x1111: {
            // The cast restores the sign: 0xFFF6 becomes -10 and passes, whereas unsigned it would
            // be 65526 and be refused.
            int temperature = static_cast<std::int16_t>(u16(t, 4));
            if (temperature < -10 || temperature > 20)
                return error_answer(out, code, kInvalidValue);
            camera.coolingSetpoint = temperature;
            return plain(7);
        }
        case 0x1112:
            camera.wavetable[0] = u16(t, 4);
            camera.wavetable[1] = u16(t, 6);
            return plain(9);
        case 0x1212: {
            Answer a(9);
            a.put16(4, static_cast<std::uint32_t>(camera.wavetable[0]));
            a.put16(6, static_cast<std::uint32_t>(camera.wavetable[1]));
            return finish(out, reply, a.bytes);
        }
        case 0x1911: {
            Answer a(7);
            a.put16(4, static_cast<std::uint32_t>(camera.noiseFilter));
            return finish(out, reply, a.bytes);
        }
        case 0x1A11:
            camera.noiseFilter = u16(t, 4);
            return plain(7);
        case 0x1912: {
            int index = u16(t, 4);
            if (index > 3) return error_answer(out, code, kInvalidValue);
            const HwSignal& s = camera.signals[index];
            Answer a(15);
            a.put16(4, static_cast<std::uint32_t>(s.enabled));
            a.put16(6, static_cast<std::uint32_t>(s.type));
            a.put16(8, static_cast<std::uint32_t>(s.polarity));
            a.put16(10, static_cast<std::uint32_t>(s.filter));
            a.put16(12, static_cast<std::uint32_t>(s.selected));
            return finish(out, reply, a.bytes);
        }
        case 0x1A12: {
            int index = u16(t, 4);
            if (index > 3) return error_answer(out, code, kInvalidValue);
            // The list gives five of the six members, so the timing returns to its default of 1. A
            // host that wants another timing has to send 0x2712 after this request.
            camera.signals[index] = {u16(t, 6), u16(t, 8), u16(t, 10), u16(t, 12), u16(t, 14)};
            return plain(17);
        }
        case 0x1E11: {
            Answer a(7);
            a.put16(4, static_cast<std::uint32_t>(camera.hotPixelMode));
            return finish(out, reply, a.bytes);
        }
        case 0x1F11:
            camera.hotPixelMode = u16(t, 4);
            return plain(7);
        case 0x2011: {  // write one block of a defect list
            int list = u16(t, 4), block = u16(t, 6), total = u16(t, 8);
            if (list > 1 || total > kDefectMaximum) return error_answer(out, code, kInvalidValue);
            auto& entries = camera.defects[list];
            // Every block carries the total length, and the list takes that length at once.
            // Shrinking drops the tail, growing adds (0, 0) entries that stay until their block
            // arrives, and a total of 0 empties the list.
            entries.resize(static_cast<std::size_t>(total));
            for (int i = 0; i < 64; ++i) {
                // A block holds 64 entries. With a total of 70, block 1 covers 64 .. 127, of which
                // only 64 .. 69 are stored and the rest ignored.
                int n = block * 64 + i;
                if (n < total)
                    entries[static_cast<std::size_t>(n)] = {
                        u16(t, 10 + 4 * static_cast<std::size_t>(i)),
                        u16(t, 12 + 4 * static_cast<std::size_t>(i))};
            }
            return plain(9);
        }
        case 0x2111: {  // read one block
            int list = u16(t, 4), block = u16(t, 6);
            if (list > 1) return error_answer(out, code, kInvalidValue);
            const auto& entries = camera.defects[list];
            Answer a(269);
            a.put16(4, static_cast<std::uint32_t>(list));
            a.put16(6, static_cast<std::uint32_t>(block));
            a.put16(8, static_cast<std::uint32_t>(entries.size()));
            a.put16(10, kDefectMaximum);
            for (int i = 0; i < 64; ++i) {
                // Slots beyond the list are filled with 0xFFFF. For 70 entries, block 1 has 6 used
                // slots and 58 filled ones; a block wholly past the end is answered with fill
                // only, not with an error. The last slot ends at byte 267, just before the
                // checksum at 268.
                std::size_t n = static_cast<std::size_t>(block * 64 + i);
                bool used = n < entries.size();
                a.put16(12 + 4 * static_cast<std::size_t>(i),
                        used ? static_cast<std::uint32_t>(entries[n].first) : 0xFFFF);
                a.put16(14 + 4 * static_cast<std::size_t>(i),
                        used ? static_cast<std::uint32_t>(entries[n].second) : 0xFFFF);
            }
            return finish(out, reply, a.bytes);
        }
        case 0x2211: {
            int list = u16(t, 4);
            if (list > 1 || u32(t, 6) != kClearKey1 || u32(t, 10) != kClearKey2)
                return error_answer(out, code, kInvalidValue);
            camera.defects[list].clear();
            return plain(7);
        }
        case 0x2312:
            camera.rowDelay = u16(t, 4);
            camera.rowTimeNs = u32(t, 8);
            return plain(29);
        case 0x2212: {
            Answer a(29);
            a.put16(4, static_cast<std::uint32_t>(camera.rowDelay));
            a.put32(8, camera.rowTimeNs);
            return finish(out, reply, a.bytes);
        }
        case 0x2412: {
            Answer a(29);
            a.put32(4, static_cast<std::uint32_t>(camera.numRows));
            return finish(out, reply, a.bytes);
        }
        case 0x0615:  // image request: the frame follows as for a trigger
            return plain(5);
        case 0x1E12: {  // image timing: frame time, then the exposure
            Answer a(53);
            a.put32(4, camera.exposure);
            return finish(out, reply, a.bytes);
        }
        case 0x2612: {  // hardware signal timing
            const int index = u16(t, 4);
            Answer a(33);
            a.put16(4, static_cast<std::uint32_t>(index));
            a.put16(6, u16(t, 6));
            // Unlike 0x1912, an index above 3 gives no error here: the timing reads as 0, and
            // 0x2712 acknowledges such an index without storing anything.
            a.put32(12, index >= 0 && index < 4 ? camera.signals[index].timing : 0u);
            return finish(out, reply, a.bytes);
        }
        case 0x2712: {  // set hardware signal timing
            const int index = u16(t, 4);
            if (index >= 0 && index < 4) camera.signals[index].timing = u32(t, 8);
            return plain(33);
        }
        case 0x2511: {
            Answer a(7);
            a.put16(4, 4);
            return finish(out, reply, a.bytes);
        }
        case 0x2512:
            camera.numRows = static_cast<int>(u32(t, 4));
            return plain(29);
        case 0x2611:
            return plain(109);
        case 0x2A11: {
            Answer a(13);
            a.put16(4, static_cast<std::uint32_t>(camera.correctionMode));
            return finish(out, reply, a.bytes);
        }
        case 0x2B11:
            camera.correctionMode = u16(t, 4);
            return plain(13);
        case 0x3111: {
            Answer a(267);
            a.put16(4, 1);
            put_text(a, 6, "16 to 12 bit sqrt", 20);
            // The one table on offer. Request 0x3311 accepts this identifier, or 0, so the two
            // places must agree.
            a.put16(26, 0x1512);
            a.bytes[28] = 16;
            a.bytes[29] = 12;
            a.put16(30, 7);
            return finish(out, reply, a.bytes);
        }
        case 0x3211: {
            Answer a(9);
            a.put16(4, static_cast<std::uint32_t>(camera.lutId));
            a.put16(6, static_cast<std::uint32_t>(camera.lutParameter));
            return finish(out, reply, a.bytes);
        }
        case 0x3311: {
            int id = u16(t, 4);
            if (id != 0 && id != 0x1512) return error_answer(out, code, kInvalidValue);
            camera.lutId = id;
            camera.lutParameter = u16(t, 6);
            return plain(9);
        }
        case 0x3216: {
            Answer a(9);
            a.put32(4, camera.baud);
            return finish(out, reply, a.bytes);
        }
        case 0x3316: {
            std::uint32_t rate = u32(t, 4);
            static const std::uint32_t kRates[] = {9600, 19200, 38400, 57600, 115200};
            bool known = false;
            for (std::uint32_t r : kRates) known = known || r == rate;
            if (!known) return error_answer(out, code, kInvalidValue);
            // The answer is built before the rate changes, and the caller sends it on return,
            // noticing the change by comparing with the rate it saved before the call. From then
            // on serial_packet drops incoming data until the host sets its port to the new rate as
            // well.
            plain(9);
            camera.baud = rate;  // after this answer
            return;
        }
        // Same layout as request 0x3516: a 32-bit clock, then one byte each at offsets 8, 9 and
        // 10. A host can therefore read the parameters, change one and send them all back.
        case 0x3416: {
            Answer a(12);
            a.put32(4, camera.clockFrequency);
            a.bytes[8] = static_cast<unsigned char>(camera.ccLine);
            a.bytes[9] = static_cast<unsigned char>(camera.dataFormat);
            a.bytes[10] = static_cast<unsigned char>(camera.transmit);
            return finish(out, reply, a.bytes);
        }
        case 0x3516:
            camera.clockFrequency = u32(t, 4);
            camera.ccLine = t[8];
            camera.dataFormat = t[9];
            camera.transmit = t[10];
            return plain(12);
    }
    // Reached only by codes without a case, because each case returns. A new case has to return
    // too, or this error would replace its answer.
    error_answer(out, code, kNotSupported);
}

}  // namespace pco_sim
