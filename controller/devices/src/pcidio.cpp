// The digital I/O card over the card library, and its test commands.

#include "mc770/pcidio.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "ct_platform/dio.hpp"
#include "mc770/com.h"
#include "mc770/controller.h"

namespace {

// Drives one digital I/O card: start-up opens the driver, sets the port directions and registers
// one callback twice, and that callback does no more than raise an atomic flag. The flag stays
// raised until PCIDIO_SetIrqFlag clears it, so a reader learns that an interrupt came but not how
// many did. PCIDIO_Initialize has to run before the other card calls. The test command ties the
// parts together: it installs an interrupt mode, pulses the output, reads the flag, then removes
// the interrupt and clears the flag.
constexpr std::uint16_t kCard = 0;
constexpr std::uint16_t kOutputPort = 3;
constexpr std::uint16_t kInputPort = 2;
constexpr std::size_t kConfigOffset = 20;

struct Module {
    // Holds the mode last requested from install_irq, 1 for on and 2 for off. It is stored before
    // the call, so it keeps the request even when the install fails.
    int irqMode = 1;
    // One slot for each callback registration. They live in a global, so the addresses given to
    // the library stay valid after PCIDIO_Initialize returns.
    std::uint32_t eventHandles[2] = {};
} g_dio;

// Written by the library's callback thread, read and cleared by the main one.
std::atomic<int> g_irqReceived{0};

void on_interrupt() {
    g_irqReceived.store(1);
}

template <typename... Values>
void out(const char* format, Values... values) {
    std::printf(format, values...);
    // Some messages, such as the driver error, have no closing newline and could otherwise wait in
    // the stdout buffer.
    std::fflush(stdout);
}

void reply(int status, const char* text) {
    COM_Reply.status = status;
    // Passing the text through "%s" keeps a percent sign in it literal, and a text too long for
    // the reply is cut.
    std::snprintf(COM_Reply.text, sizeof COM_Reply.text, "%s", text);
}

}  // namespace

extern "C" {

int PCIDIO_Initialize() {
    std::uint16_t cards = 0;
    std::uint16_t status = ct::dio::driver_init(&cards);
    if (status != 0) {
        out("Driver Initialization Error !!! PIO Card Error: %d", status);
        return status;
    }
    char model[32] = "Unknown ";
    // Filled only when the query for card kCard succeeds; otherwise the test below reads this
    // value-initialised state.
    ct::dio::CardConfig used{};
    for (std::uint16_t card = 0; card < cards; ++card) {
        ct::dio::CardInfo info{};
        ct::dio::CardConfig config{};
        if (ct::dio::get_card_info(card, &info, &config, model) == 0 && card == kCard)
            used = config;
    }
    out("Initializing PCI-DIO....(%s)\n", model);
    // Port directions are set only when this config value is nonzero. The first failure ends
    // start-up with the library's status, before any callback is registered.
    if (used.value_at(kConfigOffset) != 0) {
        status = ct::dio::set_dio_mode(kCard, kOutputPort, 1);
        if (status != 0) {
            out("PCIDIO_Initialize: failed to set DIO port %d mode to output.", kOutputPort);
            return status;
        }
        status = ct::dio::set_dio_mode(kCard, kInputPort, 0);
        if (status != 0) {
            out("PCIDIO_Initialize: failed to set DIO port %d mode to input.", kInputPort);
            return status;
        }
    }
    status = ct::dio::set_event_callback(kCard, 5, 1, &g_dio.eventHandles[0], on_interrupt, 0);
    // The second registration is tried only after the first succeeded, so status still holds the
    // first failure when it is checked.
    if (status == 0)
        status = ct::dio::set_event_callback(kCard, 9, 2, &g_dio.eventHandles[1], on_interrupt, 0);
    if (status != 0) {
        out("PCIDIO_InstallIRQ: Failed to set event callback (status=%d)!\n", status);
        return status;
    }
    return 0;
}

int PCIDIO_InstallIRQ(int on) {
    // Any nonzero argument selects mode 1 and zero selects mode 2. Zero therefore installs the
    // other mode; taking the interrupt away is the work of PCIDIO_RemoveIRQ.
    g_dio.irqMode = on ? 1 : 2;
    std::uint16_t status = ct::dio::install_irq(kCard, static_cast<std::uint32_t>(g_dio.irqMode));
    if (status != 0) out("PCIDIO_InstallIRQ: Failed to install irq (status=%d)!\n", status);
    return status;
}

int PCIDIO_RemoveIRQ() {
    std::uint16_t status = ct::dio::remove_irq(kCard);
    if (status != 0) out("PCIDIO_InstallIRQ: Failed remove irq (status=%d)!\n", status);
    return status;
}

int PCIDIO_SetIrqFlag(int value) {
    g_irqReceived.store(value ? 1 : 0);
    // This is a fresh load, so an interrupt that arrives right after a clear makes the call return
    // 1.
    return g_irqReceived.load();
}

int PCIDIO_IrqReceived() {
    return g_irqReceived.load();
}

int PCIDIO_Trigger(int milliseconds) {
    if (ct::dio::write_do(kCard, kOutputPort, 1) != 0) {
        out("PCIDIO_Trigger: Failed to set output high.\n");
        return 1;
    }
    // Blocks the caller for the length of the pulse. Dividing by 1000.0 keeps the fraction: 250
    // gives 0.25 s, where integer division would give 0.
    UTL_iSleepSeconds(milliseconds / 1000.0);
    if (ct::dio::write_do(kCard, kOutputPort, 0) != 0) {
        out("PCIDIO_Trigger: Failed to set output low.\n");
        return 1;
    }
    return 0;
}

void PCIDIO_Close() {
    ct::dio::remove_event_callback(kCard, 0);
    ct::dio::driver_close();
}

// Returns 0 on every path; the outcome travels in COM_Reply, with status -1 for a refusal or
// failure.
int PCIDIO_vTestCommand() {
    int interrupt = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &interrupt, nullptr, nullptr, 0) != 0) {
        reply(-1, "SNYTAX ERROR: use PCIDIO_TEST,interrupt num\n");
        return 0;
    }
    char text[128];
    if (interrupt != 1 && interrupt != 2) {
        std::snprintf(text, sizeof text, "PCIDIO_TEST: %d is an invalid interrupt (use 1 or 2).\n",
                      interrupt);
        UTL_iPrintError("%s", text);
        reply(-1, text);
        return 0;
    }
    // Interrupt 1 becomes mode 1 and interrupt 2 becomes mode 2 inside PCIDIO_InstallIRQ.
    if (PCIDIO_InstallIRQ(interrupt == 1 ? 1 : 0) != 0) {
        std::snprintf(text, sizeof text, "PCIDIO_TEST: Failed to install irq %d.\n", interrupt);
        UTL_iPrintError("%s", text);
        reply(-1, text);
        return 0;
    }
    UTL_iSleepSeconds(0.005);
    if (PCIDIO_Trigger(1000) != 0) {
        UTL_iPrintError("PCIDIO_TEST: Failed to send pulse.\n");
        reply(-1, "PCIDIO_TEST: Failed to send pulse.\n");
        return 0;
    }
    // Leaves the callback thread 5 ms to raise the flag before it is read.
    UTL_iSleepSeconds(0.005);
    // The flag is put into the text before it is cleared below; in the other order the reply would
    // lose the result.
    std::snprintf(text, sizeof text, "Interrupt flag: %d\n", PCIDIO_IrqReceived());
    UTL_iPrintMessage("%s", text);
    PCIDIO_RemoveIRQ();
    PCIDIO_SetIrqFlag(0);
    reply(0, text);
    return 0;
}

int PCIDIO_vTriggerCommand() {
    int milliseconds = 0;
    if (COM_iGetArgument(&COM_Command, 0, 1, &milliseconds, nullptr, nullptr, 0) != 0) {
        reply(-1, "SNYTAX ERROR: use PCIDIO_TRIGGER,onTimeMSecs\n");
        return 0;
    }
    // Both ends are allowed, 0 and 60000. The upper one bounds the blocking pulse at one minute.
    if (milliseconds > 60000 || milliseconds < 0) {
        char text[96];
        std::snprintf(text, sizeof text, "PCIDIO_TRIGGER: %d is an invalid (use 0-60000).\n",
                      milliseconds);
        UTL_iPrintError("%s", text);
        reply(-1, text);
        return 0;
    }
    if (PCIDIO_Trigger(milliseconds) == 0) reply(0, "");
    return 0;
}

}  // extern "C"
