// The "Manage Printers" dialog: lists the print queues, removes one and adds
// one for a chosen driver on a parallel, network or USB connection.

#include "printerdesk.hpp"

#include <X11/Intrinsic.h>

#include <cstdio>
#include <cstdlib>

#include "desktop_common/celestor_app.hpp"
#include "frame/numbers.hpp"
#include "formkit/formkit.h"
#include "formkit/menus.h"

namespace {

constexpr const char* APP_NAME_STR = "Manage Printers";
constexpr const char* HELP_NAME_STR = "PrinterDesk";
constexpr const char* SELECT_PRINTER_STR = "Available Printers";
constexpr const char* REMOVE_PRINTER_STR = "Remove Printer";
constexpr const char* ADD_PRINTER_STR = "Add Printer";
constexpr const char* SELECT_DRIVER_STR = "Select Driver";
constexpr const char* SELECT_INTERFACE_STR = "Select Interface";
constexpr const char* NETWORK_ADDRESS_STR = "Network Address";
constexpr const char* NETWORK_PORT_STR = "Network Port";
constexpr const char* EMPTY_STR = "";

// One object for the whole process: the callbacks are plain C functions and reach it here, and
// support() hands it out to callers.
PrinterSupport ps;
// The row picked in the box, which RemovePrinter() acts on. It is separate from
// ps.selectedPrinter(), which picking a row does not change.
int g_SelectedPrinter = 0;
// The form's fields are given these buffers themselves, so they must outlive the dialog, and their
// sizes must agree with the lengths passed in start().
char g_NetworkAddress[64] = "";
char g_NetworkPort[16] = "";
char g_PrinterText[64] = "";
// Null until start() has created them, hence the checks before use.
Widget g_PrinterCombo = nullptr, g_AddressLabel = nullptr, g_AddressField = nullptr;
Widget g_PortLabel = nullptr, g_PortField = nullptr;

// Address and port apply to interface 1, Network, alone. It must run again whenever the interface
// changes.
void network_rule() {
    const int on = ps.selectedInterface() == 1 ? 1 : 0;
    for (Widget w : {g_AddressLabel, g_AddressField, g_PortLabel, g_PortField})
        if (w) WMSetSensitiveField(w, on);
}

// Reloading can replace the strings the box's old table points to, so the box is reset with a
// fresh table. The shown text and the picked row return to the selection of ps, dropping what the
// user had picked.
void refresh_printers() {
    ps.loadPrinters();
    std::snprintf(g_PrinterText, sizeof g_PrinterText, "%s", ps.selectedPrinterLabel());
    if (g_PrinterCombo)
        WMResetComboBox(g_PrinterCombo, ps.printerLabels(), ps.printerCount(), g_PrinterText,
                        sizeof g_PrinterText);
    g_SelectedPrinter = ps.selectedPrinter();
}

}  // namespace

extern "C" {

void SelectPrinter(int index, const char*, void*) {
    g_SelectedPrinter = index;
}

void RemovePrinter(void*) {
    // An index with no printer yields null, which removePrinter() ignores.
    ps.removePrinter(ps.printerName(g_SelectedPrinter));
    refresh_printers();
}

void SelectDriver(int index, const char*, void*) {
    ps.selectDriver(index);
}

void SelectInterface(int index, const char*, void*) {
    // The interface is stored first because network_rule() reads it back from ps.
    ps.selectInterface(index);
    network_rule();
}

// Text typed in the field reaches ps only through this callback.
void SetInterfaceAddress(void*) {
    ps.setNetworkAddress(g_NetworkAddress);
}

void SetInterfacePort(void*) {
    // Empty or 0: no port. Any other text than a port number is refused and
    // the field emptied, so that it shows what the queue is added with.
    int port = 0;
    // An empty field skips the parse and leaves port 0. "65536" and "91OO" are refused, "0" and
    // "65535" pass.
    if (g_NetworkPort[0] && (!frame::read_int(g_NetworkPort, &port) || port < 0 || port > 65535)) {
        WMShowWarning(
            "Network Port \"%s\" is not a port number (1 to 65535):\n"
            "the printer is added without a port.",
            g_NetworkPort);
        // Emptied only after the warning has quoted the text. The port is set back to 0 because a
        // number out of range, such as 65536, may already be stored in it.
        g_NetworkPort[0] = '\0';
        if (g_PortField) WMUpdateField(g_PortField);
        port = 0;
    }
    ps.setNetworkPort(port);
}

void AddPrinter(void*) {
    // Without a driver there is no queue name and ps.addPrinter() would return silently, so the
    // reason is shown here.
    if (ps.driverCount() == 0) {
        WMShowWarning(
            "No printer driver is available (lpinfo -m lists none):\n"
            "a printer cannot be added.");
        return;
    }
    ps.addPrinter();
    refresh_printers();
}

// Ends the process from within the main loop, so main() does not get to its return.
void QuitFunc(void*) {
    std::exit(0);
}

}  // extern "C"

namespace printerdesk {

PrinterSupport& support() {
    return ps;
}

// The lists are loaded before the boxes that show them, because a box takes its table and count
// when it is added.
void start() {
    CelestorApp app;
    app.init(APP_NAME_STR);
    WMStartTable(2, 2, 0);
    // The result is not needed here: an empty list still gives a valid table, and a failed lpstat
    // is reported at the end.
    ps.loadPrinters();
    g_SelectedPrinter = ps.selectedPrinter();
    std::snprintf(g_PrinterText, sizeof g_PrinterText, "%s", ps.selectedPrinterLabel());
    WMAddInfoButton(SELECT_PRINTER_STR, nullptr);
    g_PrinterCombo = WMAddComboBox(g_PrinterText, ps.printerLabels(), ps.printerCount(),
                                   sizeof g_PrinterText, 22, 0, SelectPrinter, nullptr, 1, 0);
    WMAddInfoButton(EMPTY_STR, nullptr);
    WMAddFuncButton(REMOVE_PRINTER_STR, RemovePrinter, nullptr, 0, 0);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddBoldLabel(ADD_PRINTER_STR);
    WMNewRow();

    WMStartTable(5, 2, 0);
    ps.loadDrivers();
    WMAddInfoButton(SELECT_DRIVER_STR, nullptr);
    WMAddComboBox(ps.driverComboText(), ps.driverDescriptions(), ps.driverCount(), 64, 22, 0,
                  SelectDriver, nullptr, 1, 0);
    ps.updateInterfaceComboText();
    WMAddInfoButton(SELECT_INTERFACE_STR, nullptr);
    WMAddComboBox(ps.interfaceComboText(), ps.interfaceNames(), ps.interfaceCount(), 32, 22, 0,
                  SelectInterface, nullptr, 1, 0);
    // The labels are kept as well as the fields, so that network_rule() can switch all four
    // together.
    g_AddressLabel = WMAddInfoButton(NETWORK_ADDRESS_STR, nullptr);
    g_AddressField = WMAddCharField(g_NetworkAddress, 64, 32, SetInterfaceAddress, nullptr, 1, 0);
    g_PortLabel = WMAddInfoButton(NETWORK_PORT_STR, nullptr);
    g_PortField = WMAddCharField(g_NetworkPort, 16, 16, SetInterfacePort, nullptr, 1, 0);
    WMAddInfoButton(EMPTY_STR, nullptr);
    WMAddFuncButton(ADD_PRINTER_STR, AddPrinter, nullptr, 0, 0);
    WMEndTable();
    WMNewRow();
    WMAddSeparator();
    WMNewRow();
    WMAddDoneButton(nullptr, QuitFunc, nullptr, 0, 0);
    WMAddHelpButton(HELP_NAME_STR);
    // Has to follow the creation of the four widgets. The interface starts as Parallel, so they
    // normally begin insensitive.
    network_rule();
    WMDisplay();
    // Checked after WMDisplay(), so the dialog is put up before the warning.
    if (!ps.schedulerAnswered())
        WMShowWarning(
            "The print scheduler does not answer (lpstat -s failed):\n"
            "printers cannot be listed, added or removed.\n"
            "Start the CUPS scheduler (cupsd) and open this dialog again.");
}

int selected_printer() {
    return g_SelectedPrinter;
}
// This and the two functions below return the live buffers and not copies; writing to one changes
// what the callbacks read.
char* printer_combo_text() {
    return g_PrinterText;
}
char* network_address() {
    return g_NetworkAddress;
}
char* network_port() {
    return g_NetworkPort;
}
bool network_fields_sensitive() {
    // False before start() too. XtIsSensitive also takes the parent widgets into account.
    return g_AddressField && XtIsSensitive(g_AddressField);
}

}  // namespace printerdesk
