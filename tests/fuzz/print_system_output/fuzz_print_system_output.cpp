// Print-system output split into lines as the command runner captures them
// and parsed by every parser: the lists stay within their bounds and every
// table ends in a null pointer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "printer_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < size; ++i) {
        const char c = char(data[i]);
        if (c == '\n' || c == '\0' || line.size() == 2047) {
            lines.push_back(line);
            line.clear();
            if (c == '\n' || c == '\0') continue;
        }
        line += c;
    }
    if (!line.empty()) lines.push_back(line);

    PrinterSupport ps;
    if (ps.parsePrinters(lines)) {
        if (ps.printerCount() < 1 || ps.printerCount() > PrinterSupport::kMaxPrinters) std::abort();
        if (ps.printerLabels()[ps.printerCount()] != nullptr) std::abort();
        if (!ps.selectedPrinterName()) std::abort();
    }
    ps.parseDrivers(lines);
    if (ps.driverCount() > PrinterSupport::kMaxDrivers) std::abort();
    if (ps.driverDescriptions()[ps.driverCount()] != nullptr) std::abort();
    ps.queueName();
    ps.parseColorModels(lines);
    if (ps.colorModelCount() > 2) std::abort();
    if (ps.colorModelCount() > 0 && ps.selectedColorModel() >= ps.colorModelCount()) std::abort();
    ps.parseResolutions(lines);
    if (ps.resolutionCount() > 100) std::abort();
    return 0;
}
