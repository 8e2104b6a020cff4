// The environmental chamber link: Modbus RTU reads of the temperature
// control unit's register 28 over a raw 9600 8N1 line, and their poll.

#include "controller_client/chamber.h"

#include <fcntl.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "link_internal.hpp"

namespace {

// Reads a chamber temperature over a serial line and shows it as a label, repeating through
// one-shot X timers. Starting the monitor opens the line and arms the first poll; each successful
// poll sends a request, checks the reply, updates the label and arms the next. A failed poll
// closes the line and ends the chain until the monitor is started again. All state sits in a
// single Chamber record, so the functions depend on running in one thread.
constexpr int kRequestSize = 8;
// Address, function code, byte count, two data bytes and two CRC bytes.
constexpr int kReplySize = 7;
constexpr double kReplyTimeout = 2.0;  // seconds
constexpr unsigned long kFirstPollMs = 1000;
constexpr float kDefaultInterval = 5.0f;      // seconds
constexpr float kLongestInterval = 86400.0f;  // seconds

// A negative fd means the line is closed, a negative interval means the setting has not been read
// yet, and a timer of 0 means no poll is pending.
struct Chamber {
    int fd = -1;
    int address = K3D_WS_DEFAULT_ADDRESS;
    int debug = 0;
    float last = K3D_WS_NO_VALUE;
    float interval = -1.0f;  // seconds; read by the first poll
    XtIntervalId timer = 0;
    char label[32] = "";
};

Chamber& chamber() {
    static Chamber c;
    return c;
}

void print_bytes(const unsigned char* bytes, int count) {
    for (int i = 0; i < count; i++) std::printf("[%.2X]", bytes[i]);
}

// The poll interval in seconds, read once. A value that is not a positive
// finite number of seconds up to a day would overflow the timer's
// milliseconds or poll without pause: it is refused and the default kept.
float poll_interval() {
    Chamber& c = chamber();
    if (c.interval < 0.0f) {
        float seconds = kDefaultInterval;
        IWGetConfigFloat2("K3D_WS_POLL_INTERVAL", &seconds, kDefaultInterval);
        if (!std::isfinite(seconds) || !(seconds > 0.0f) || seconds > kLongestInterval) {
            const char* text = IWGetConfig("K3D_WS_POLL_INTERVAL");
            std::fprintf(stderr,
                         "K3D_WS_POLL_INTERVAL \"%s\" is not a number of seconds above 0 and up "
                         "to %.0f; the chamber is polled every %.0f seconds.\n",
                         text ? text : "", double(kLongestInterval), double(kDefaultInterval));
            seconds = kDefaultInterval;
        }
        c.interval = seconds;
    }
    return c.interval;
}

// Xt time-outs fire once, so each poll has to arm its successor. Without an application context
// nothing is armed and the timer stays 0.
void arm_poll(unsigned long ms) {
    XtAppContext app = WMRetAppContext();
    if (!app) return;
    chamber().timer = XtAppAddTimeOut(app, ms, vPollWeatherStation, nullptr);
}

void show_temperature(float degrees) {
    Chamber& c = chamber();
    std::snprintf(c.label, sizeof c.label, "Temp: %.1f", double(degrees));
    vSetChamberTempLabel(c.label);
}

}  // namespace

extern "C" {

// Weak fallback that lets the program link without a display for the label; a normal definition
// elsewhere replaces it.
__attribute__((weak)) void vSetChamberTempLabel(const char*) {}

// Bitwise CRC-16 with the reflected Modbus polynomial, starting from 0xFFFF. The single byte 0x01
// gives 0x807E, which goes on the line as 7E, then 80, because Modbus sends the low CRC byte
// first.
uint16_t usModbusCRC(const unsigned char* bytes, int count) {
    uint16_t crc = 0xFFFF;
    for (int i = 0; i < count; i++) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; bit++) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

void vBuildTemperatureRequest(int address, unsigned char request[8]) {
    request[0] = static_cast<unsigned char>(address);
    request[1] = 0x03;  // read holding registers
    request[2] = 0x00;
    request[3] = 0x1C;  // register 28
    request[4] = 0x00;
    request[5] = 0x01;  // one register
    const uint16_t crc = usModbusCRC(request, 6);
    request[6] = static_cast<unsigned char>(crc & 0xFF);
    request[7] = static_cast<unsigned char>(crc >> 8);
}

// Returns 0 when the line is open, including when it already was, 1 when no device is configured
// or it is "none", and -1 on failure. The debug flag is updated even if the line is already open.
int K3DWeatherStationOpen(int debug) {
    Chamber& c = chamber();
    c.debug = debug;
    if (c.fd >= 0) return 0;
    const char* device = IWGetConfig("K3D_WS_SERIAL_DEVICE");
    if (!device || !*device || strcasecmp(device, "none") == 0) return 1;

    // Close-on-exec: a started program must not keep the line open.
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because perror may itself change errno.
        const int error = errno;
        std::perror("K3DWeatherStationOpen: Open");
        std::printf("Failed to open %s. Errno was %d\n", device, error);
        std::fflush(stdout);
        return -1;
    }
    if (debug) std::printf("Opened device %s\n", device);

    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        std::perror("K3DWeatherStationOpen: Get Serial Attributes");
        close(fd);
        return -1;
    }
    cfsetispeed(&tio, B9600);
    cfsetospeed(&tio, B9600);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    // Replies are binary, so input translation must be off. With ICRNL a data byte 0x0D would
    // arrive as 0x0A and fail the CRC, and with IXON the bytes 0x11 and 0x13 would be taken as
    // flow control.
    tio.c_iflag &=
        ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        std::perror("K3DWeatherStationOpen: Set Serial Attributes");
        close(fd);
        return -1;
    }
    // Stored only after every setting has succeeded, so a non-negative fd always means a
    // configured line.
    c.fd = fd;
    int address = 0;
    if (IWGetConfigInt("K3D_WS_ADDRESS", &address) == 1) c.address = address;
    return 0;
}

void K3DWeatherStationClose(void) {
    Chamber& c = chamber();
    if (c.fd < 0) return;
    close(c.fd);
    c.fd = -1;
}

int iWeatherStationIsOpen(void) {
    return chamber().fd >= 0 ? 1 : 0;
}

// Collects exactly n bytes, one at a time, and returns n, -1 for a read error or -2 on time-out.
// The two seconds cover the whole message, not each byte, and the calling thread is held
// meanwhile.
int GetMessageFromCALController(unsigned char* buffer, int n) {
    Chamber& c = chamber();
    const double start = pclink::wall_seconds();
    int count = 0;
    while (count < n) {
        const ssize_t got = read(c.fd, buffer + count, 1);
        if (got == 1) {
            count++;
            if (count == n) break;
        } else if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            std::perror("GetMessageFromCALController: read() ");
            return -1;
        } else {
            // No byte yet or an interrupted read: a short sleep keeps the wait from spinning.
            usleep(100);
        }
        if (pclink::wall_seconds() - start > kReplyTimeout) {
            std::fprintf(stderr, "GetMessageFromCALController: Timed Out after reading %d bytes\n",
                         count);
            return -2;
        }
    }
    if (c.debug) {
        std::printf("\nReceived message ");
        print_bytes(buffer, count);
        std::printf(" from CAL Controller\n");
    }
    return count;
}

// One request and reply exchange; 1 on success, otherwise 0 with `degrees` and the last stored
// temperature left as they were.
int K3DWeatherStationGetTemperature(float* degrees) {
    Chamber& c = chamber();
    if (c.fd < 0) return 0;
    if (c.debug) std::printf("BuildMessageToReadTemperature\n");
    unsigned char request[kRequestSize];
    vBuildTemperatureRequest(c.address, request);
    if (c.debug) {
        std::printf("Writing message  ");
        print_bytes(request, kRequestSize);
        std::printf(" to CAL Controller\n");
    }
    if (write(c.fd, request, kRequestSize) != kRequestSize) return 0;

    unsigned char reply[kReplySize];
    if (GetMessageFromCALController(reply, kReplySize) != kReplySize) return 0;
    float value = 0.0f;
    if (iParseTemperatureReply(reply, kReplySize, &value) != 1) return 0;
    c.last = value;
    if (degrees) *degrees = c.last;
    return 1;
}

// Accepts a reply only if the function code and CRC match; an error reply has the top bit of the
// code set (0x83) and is refused. The register holds tenths of a degree, high byte first: 0x00
// 0xEB is 235, giving 23.5.
int iParseTemperatureReply(const unsigned char* reply, int count, float* degrees) {
    if (!reply || count < kReplySize) return 0;
    if (reply[1] != 0x03) return 0;
    const uint16_t crc = usModbusCRC(reply, 5);
    if (reply[5] != (crc & 0xFF) || reply[6] != (crc >> 8)) return 0;
    if (degrees) *degrees = float(reply[3] * 256 + reply[4]) / 10.0f;
    return 1;
}

void vPollWeatherStation(XtPointer, XtIntervalId*) {
    Chamber& c = chamber();
    // This timer has already fired, so its ID is dead. Clearing it keeps a reset from removing it
    // and lets the monitor be started again after a failure.
    c.timer = 0;
    float degrees = 0.0f;
    if (K3DWeatherStationGetTemperature(&degrees) != 1) {
        K3DWeatherStationClose();
        pclink::ui_warning(
            "Environmental Chamber Polling Failed.\n\nIs the Temperature Control Unit switched "
            "On?\n\nIf not, switch it On, then Quit and re-start\nScanora3D to resume "
            "temperature monitoring.\n\nIf the unit is On but not responding, check\nthe "
            "cabling between the Temperature Control\nUnit and the workstation.");
        return;
    }
    if (c.debug) std::printf("%.1f\n", double(degrees));
    show_temperature(degrees);
    // Adding 0.5 rounds to the nearest millisecond: 2.5 seconds gives 2500.
    arm_poll(static_cast<unsigned long>(poll_interval() * 1000.0f + 0.5f));
}

// Passes on the result of the open call. An unconfigured device (1) stays silent, and a pending
// timer is left alone so that two poll chains never run side by side.
int iStartChamberMonitor(int debug) {
    const int result = K3DWeatherStationOpen(debug);
    if (result < 0) {
        pclink::ui_warning("Failed to establish communication\nto monitor Environmental Chamber.");
    } else if (result == 0 && !chamber().timer) {
        arm_poll(kFirstPollMs);
    }
    return result;
}

int iChamberIsPolling(void) {
    return chamber().timer ? 1 : 0;
}

float fGetChamberPollInterval(void) {
    return poll_interval();
}

const char* pcGetChamberLabelText(void) {
    return chamber().label;
}

float fGetChamberTemperature(void) {
    return chamber().last;
}
// Only one register is read from the unit, so values 2 to 4 always report K3D_WS_NO_VALUE.
float fGetEnvValue2(void) {
    return K3D_WS_NO_VALUE;
}
float fGetEnvValue3(void) {
    return K3D_WS_NO_VALUE;
}
float fGetEnvValue4(void) {
    return K3D_WS_NO_VALUE;
}

// The timer and descriptor must be released before the record is overwritten, since it holds the
// only copies of both. The interval is then read from the settings again on next use.
void vResetWeatherStation(void) {
    Chamber& c = chamber();
    if (c.timer) XtRemoveTimeOut(c.timer);
    c.timer = 0;
    K3DWeatherStationClose();
    c = Chamber{};
}

}  // extern "C"
