#pragma once
// PrinterDesk, the "Manage Printers" dialog: the callbacks the form library
// binds by name, kept in a library so tests drive the dialog in-process.

#include "printer_support.hpp"

extern "C" {
void SelectPrinter(int index, const char* text, void*);
void RemovePrinter(void*);
void SelectDriver(int index, const char* text, void*);
void SelectInterface(int index, const char* text, void*);
void SetInterfaceAddress(void*);
void SetInterfacePort(void*);
void AddPrinter(void*);
void QuitFunc(void*);
}

namespace printerdesk {

PrinterSupport& support();
// Builds and shows the dialog (no event loop).
void start();
int selected_printer();
char* printer_combo_text();
char* network_address();
char* network_port();
bool network_fields_sensitive();

}  // namespace printerdesk
