/*
 * Runs the print system's command-line programs and turns their text output into lists of queues,
 * drivers and options for a form. The load methods pass captured lines to a parser, which fills
 * parallel vectors of labels and values and sets a selected index that the getters read back.
 * addPrinter() joins the chosen driver, interface, address and port into one lpadmin call. Options
 * are asked for by the selected queue's name, so loadPrinters() has to run before
 * loadResolutions() and loadColorModels().
 */
#include "printer_support.hpp"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <sstream>

#include "desktop_common/command.hpp"

namespace {

// The position in this list is the interface number: deviceURI() switches on it and the dialog
// compares it with 1 for Network. Reordering the names changes the device that is added.
const char* kInterfaces[] = {"Parallel", "Network", "USB"};
const char* kPositions[][2] = {
    {"Center", "-o position=center"}, {"Top", "-o position=top"}, {"Bottom", "-o position=bottom"}};

// Bounds text as a char buffer of that many bytes would, leaving room for the terminator: with
// 128, a text of 127 characters is kept and one of 128 loses its last.
std::string cut(const std::string& text, size_t bytes) {
    return text.size() < bytes ? text : text.substr(0, bytes - 1);
}

// snprintf cuts a long text to fit and still terminates it, so the combo and address buffers stay
// valid C strings.
void copy(char* out, size_t bytes, const std::string& text) {
    std::snprintf(out, bytes, "%s", text.c_str());
}

}  // namespace

// Width and height in inches. The rows follow the order of paper_.labels, because paperWidth() and
// paperHeight() index them with the selected paper.
const float kPaperSizes[][2] = {{8.5f, 11.0f}, {8.5f, 14.0f}, {8.2677f, 11.6929f}};

PrinterSupport::PrinterSupport() {
    // The cast only fits the char** form of the table; the names are string literals and must not
    // be written through it.
    for (int i = 0; i < 3; ++i) interface_ptrs_[i] = const_cast<char*>(kInterfaces[i]);
    interface_ptrs_[3] = nullptr;
    updateInterfaceComboText();
    // Entry i of labels belongs to entry i of options, here and in the tables below, so both lists
    // must be changed together. The combo texts stay empty until select() or update() is called,
    // while option() already answers for index 0.
    media_.labels = {"Plain Paper",
                     "360dpi Ink Jet Paper",
                     "Photo Quality Ink Jet Paper",
                     "Photo Quality Glossy Paper",
                     "Photo Paper",
                     "Premium Glossy Photo Paper",
                     "Ink Jet Transparencies"};
    media_.options = {"-o MediaType=PlainPaper",
                      "-o MediaType=InkjetPaper",
                      "-o MediaType=PhotoQualityInkjetPaper",
                      "-o MediaType=PhotoQualityGlossyPaper",
                      "-o MediaType=PhotoPaper",
                      "-o MediaType=PremiumGlossyPhotoPaper",
                      "-o MediaType=Transparencies"};
    // A4 is in the table but only Letter and Legal are offered.
    paper_.labels = {"Letter - 8.5 x 11 in", "Legal - 8.5 x 14 in"};
    paper_.options = {"-o PageRegion=Letter", "-o PageRegion=Legal"};
    orientation_.labels = {"Portrait", "Landscape"};
    orientation_.options = {"-o portrait", "-o landscape"};
    for (const auto& p : kPositions) {
        position_.labels.push_back(p[0]);
        position_.options.push_back(p[1]);
    }
}

char** PrinterSupport::Options::table() {
    return PrinterSupport::table(labels, pointers);
}

// An index outside the list changes neither the selection nor the combo text, so the two stay in
// step.
void PrinterSupport::Options::select(int index) {
    if (index < 0 || index >= count()) return;
    selected = index;
    combo = labels[size_t(index)];
}

const char* PrinterSupport::Options::option() const {
    return selected >= 0 && selected < count() ? options[size_t(selected)].c_str() : "";
}

// No range check here: it relies on select() having kept the index within the offered papers.
float PrinterSupport::paperWidth() const {
    return kPaperSizes[paper_.selected][0];
}
float PrinterSupport::paperHeight() const {
    return kPaperSizes[paper_.selected][1];
}

// The text lives in a member buffer, so the pointer stays usable after the call but its content
// changes with the next one.
const char* PrinterSupport::copiesOption() {
    std::snprintf(copies_text_, sizeof copies_text_, "-n %d", copies_);
    return copies_text_;
}

const char* PrinterSupport::pixelsPerInchOption() {
    // %f writes six decimals: 128 becomes "-o ppi=128.000000".
    std::snprintf(ppi_text_, sizeof ppi_text_, "-o ppi=%f", double(ppi_));
    return ppi_text_;
}

void PrinterSupport::selectResolution(int index) {
    if (index >= 0 && index < resolutionCount()) selected_resolution_ = index;
}

// The index starts at 0 even when no resolutions are loaded; the comparison with the count turns
// that case into "".
const char* PrinterSupport::selectedResolutionLabel() const {
    return selected_resolution_ < resolutionCount()
               ? resolution_labels_[size_t(selected_resolution_)].c_str()
               : "";
}

const char* PrinterSupport::selectedResolutionOption() const {
    return selected_resolution_ < resolutionCount()
               ? resolution_options_[size_t(selected_resolution_)].c_str()
               : "";
}

const char* PrinterSupport::selectedColorModelOption() const {
    return selected_color_ < colorModelCount() ? color_options_[size_t(selected_color_)].c_str()
                                               : "";
}

// Rebuilds the null-terminated pointer array on each call, since the strings may have moved or
// changed. The pointers are good only until the list changes, so a caller must fetch the table
// again after a reload.
char** PrinterSupport::table(std::vector<std::string>& items, std::vector<char*>& pointers) {
    pointers.clear();
    for (std::string& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers.data();
}

// A set folder wins for every program: with "/t/bin", lpadmin becomes "/t/bin/lpadmin". Without
// one, sbin chooses between /usr/sbin and the bare name.
std::string PrinterSupport::program(const char* name, bool sbin) const {
    if (!folder_.empty()) return folder_ + "/" + name;
    return sbin ? std::string("/usr/sbin/") + name : name;
}

// Copies the output into strings because the Command ends with this call. A failed run gives an
// empty list, so callers need ok to tell it from a program that printed nothing.
std::vector<std::string> PrinterSupport::capture(const std::vector<std::string>& argv, bool* ok) {
    Command command;
    std::vector<std::string> lines;
    *ok = command.run(argv, true);
    if (*ok)
        for (long i = 0; i < command.lineCount(); ++i) lines.emplace_back(command.line(i));
    return lines;
}

// Null means no such printer, and the callers test for it. The pointer belongs to the list and
// must not be kept across loadPrinters().
const char* PrinterSupport::printerName(int index) const {
    if (index < 0 || index >= int(printer_names_.size())) return nullptr;
    return printer_names_[size_t(index)].c_str();
}

const char* PrinterSupport::selectedPrinterLabel() const {
    // Gives "" and not null, so that the dialog can print it with %s when there are no queues.
    if (selected_printer_ < 0 || selected_printer_ >= int(printer_labels_.size())) return "";
    return printer_labels_[size_t(selected_printer_)].c_str();
}

// Fills local lists first and replaces the members only when at least one queue was found;
// otherwise the old list and selection stay and the result is false.
bool PrinterSupport::parsePrinters(const std::vector<std::string>& lines) {
    // "system default destination: <name>" (or "no system default
    // destination"), then "device for <name>: <uri>" lines.
    static const std::string kDefault = "system default destination: ", kDevice = "device for ";
    std::string default_name;
    // A pass of its own, so that the default is known before the queues are compared with it,
    // wherever its line stands in the output.
    for (const std::string& line : lines)
        if (line.rfind(kDefault, 0) == 0) default_name = cut(line.substr(kDefault.size()), 65);
    std::vector<std::string> labels, names;
    int selected = 0;
    for (const std::string& line : lines) {
        if (names.size() >= size_t(kMaxPrinters)) break;
        if (line.rfind(kDevice, 0) != 0 || line.size() <= kDevice.size() + 1) continue;
        const size_t colon = line.find(':', kDevice.size());
        const std::string name =
            line.substr(kDevice.size(),
                        colon == std::string::npos ? std::string::npos : colon - kDevice.size());
        std::string kind;
        if (colon != std::string::npos && colon + 2 <= line.size()) {
            const std::string rest = line.substr(colon + 2);
            kind = rest.substr(0, rest.find(':'));
        }
        // Socket queues are labelled with the word the interface list uses, so the example above
        // reads "lab - network".
        if (kind == "socket") kind = "network";
        // Taken before the push, the size is the index this queue is about to get. Without a match
        // the first queue is selected.
        if (name == default_name) selected = int(names.size());
        names.push_back(cut(name, 128));
        labels.push_back(cut(name + " - " + kind, 128));
    }
    if (names.empty()) return false;
    printer_names_ = names;
    printer_labels_ = labels;
    selected_printer_ = selected;
    return true;
}

bool PrinterSupport::loadPrinters() {
    bool ok = false;
    const std::vector<std::string> lines = capture({program("lpstat", false), "-s"}, &ok);
    // Kept apart from the result: a scheduler that answers without listing a queue makes this
    // method return false, yet schedulerAnswered() is true.
    scheduler_answered_ = ok;
    return ok && parsePrinters(lines);
}

// Unlike parsePrinters(), this empties the lists first, so output without usable lines leaves no
// drivers. The first line is skipped whatever it holds, and so is a line without a blank.
void PrinterSupport::parseDrivers(const std::vector<std::string>& lines) {
    driver_descriptions_.clear();
    driver_models_.clear();
    selected_driver_ = 0;
    for (size_t i = 1; i < lines.size() && driver_models_.size() < size_t(kMaxDrivers); ++i) {
        const std::string& line = lines[i];
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        std::string description = line.substr(blank + 1);
        const size_t cups = description.find("CUPS");
        // "Sample Laser Printer, CUPS" is cut to "Sample Laser Printer, ", then loses the space
        // and then the comma. The comma is last only once the space is gone, so the order matters.
        if (cups != std::string::npos) {
            description.resize(cups);
            if (!description.empty() && description.back() == ' ') description.pop_back();
            if (!description.empty() && description.back() == ',') description.pop_back();
        }
        driver_models_.push_back(cut(line.substr(0, blank), 48));
        driver_descriptions_.push_back(cut(description, 128));
    }
    copy(driver_combo_, sizeof driver_combo_,
         driver_descriptions_.empty() ? "" : driver_descriptions_[0]);
}

// False means that lpinfo failed and the earlier list is untouched. True does not promise a
// driver; driverCount() tells that.
bool PrinterSupport::loadDrivers() {
    bool ok = false;
    const std::vector<std::string> lines = capture({program("lpinfo", true), "-m"}, &ok);
    if (!ok) return false;
    parseDrivers(lines);
    return true;
}

// Null is stored as an empty address.
void PrinterSupport::setNetworkAddress(const char* address) {
    copy(address_, sizeof address_, address ? address : "");
}

std::string PrinterSupport::deviceURI() const {
    switch (selected_interface_) {
        case 1:
            return port_ ? "socket://" + std::string(address_) + ":" + std::to_string(port_)
                         : "socket://" + std::string(address_);
        case 2:
            return "usb:/dev/usb/lp0";
        default:
            return "parallel:/dev/lp0";
    }
}

// The queue is named after the driver's description with blanks turned into underscores, as
// lpadmin accepts no spaces in a name: "Sample_Laser_Printer". An index outside the list gives "".
std::string PrinterSupport::queueName() const {
    if (selected_driver_ < 0 || selected_driver_ >= int(driver_descriptions_.size())) return "";
    std::string name = driver_descriptions_[size_t(selected_driver_)];
    for (char& c : name)
        if (c == ' ') c = '_';
    return name;
}

void PrinterSupport::addPrinter() {
    const std::string name = queueName();
    // A name also proves that the driver index is in range, which makes the lookup in
    // driver_models_ below valid.
    if (name.empty()) return;
    Command command;
    // The -E has to follow -p: there it enables the queue and lets it accept jobs, while ahead of
    // it lpadmin reads it as a request for encryption. The outcome is not returned; callers reload
    // the list to see it.
    command.run({program("lpadmin", true), "-p", name, "-E", "-v", deviceURI(), "-m",
                 driver_models_[size_t(selected_driver_)]},
                false);
}

void PrinterSupport::removePrinter(const char* name) {
    // Accepts the null that printerName() gives for an index outside the list.
    if (!name || !*name) return;
    Command command;
    command.run({program("lpadmin", true), "-x", name}, false);
}

void PrinterSupport::setDefaultPrinter(int index) {
    const char* name = printerName(index);
    if (!name) return;
    Command command;
    // Runs before the reload because name points into the list that loadPrinters() replaces. The
    // options come last, since they are read for the queue selected by that reload.
    command.run({program("lpoptions", false), "-d", name}, false);
    loadPrinters();
    loadResolutions();
    loadColorModels();
}

// Reads a line such as "ColorModel/Color Model: Gray *RGB", where the star marks the current
// choice. It keeps at most two choices; if several such lines appear, the last one counts.
void PrinterSupport::parseColorModels(const std::vector<std::string>& lines) {
    bool found = false;
    for (const std::string& line : lines) {
        if (line.rfind("ColorModel/", 0) != 0) continue;
        found = true;
        color_labels_.clear();
        color_options_.clear();
        selected_color_ = 0;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size()) continue;
        std::istringstream tokens(line.substr(colon + 2));
        std::string token;
        while (tokens >> token && color_labels_.size() < 2) {
            if (token[0] == '*') {
                token.erase(0, 1);
                selected_color_ = int(color_labels_.size());
            }
            // Only the label is renamed; the option keeps the token, so "RGB" is shown as "Color"
            // but sent as "-o ColorModel=RGB".
            color_labels_.push_back(strcasecmp(token.c_str(), RGB_NAME_STR) == 0 ? COLOR_NAME_STR
                                                                                 : token);
            color_options_.push_back("-o ColorModel=" + token);
        }
    }
    // A queue without a ColorModel line gets the single choice Gray. A line that is there but
    // lists nothing leaves the lists empty and the combo text "".
    if (!found) {
        color_labels_ = {GRAY_NAME_STR};
        color_options_ = {std::string("-o ColorModel=") + GRAY_NAME_STR};
        selected_color_ = 0;
    }
    copy(color_combo_, sizeof color_combo_,
         selected_color_ < colorModelCount() ? color_labels_[size_t(selected_color_)] : "");
}

void PrinterSupport::selectColorModel(int index) {
    if (index < 0 || index >= colorModelCount()) return;
    selected_color_ = index;
    copy(color_combo_, sizeof color_combo_, color_labels_[size_t(index)]);
}

void PrinterSupport::loadColorModels() {
    const char* name = selectedPrinterName();
    if (!name) return;
    bool ok = false;
    const std::vector<std::string> lines =
        capture({program("lpoptions", false), "-p", name, "-l"}, &ok);
    if (ok) parseColorModels(lines);
}

// Works like parseColorModels(), with up to 100 choices and no fallback: without a Resolution line
// the earlier list stays and the result is false. "300dpi *600dpi" gives two entries with index 1
// selected.
bool PrinterSupport::parseResolutions(const std::vector<std::string>& lines) {
    bool found = false;
    for (const std::string& line : lines) {
        if (line.rfind("Resolution/", 0) != 0) continue;
        found = true;
        resolution_labels_.clear();
        resolution_options_.clear();
        selected_resolution_ = 0;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon + 2 > line.size()) continue;
        std::istringstream tokens(line.substr(colon + 2));
        std::string token;
        while (tokens >> token && resolution_labels_.size() < 100) {
            if (token[0] == '*') {
                token.erase(0, 1);
                selected_resolution_ = int(resolution_labels_.size());
            }
            resolution_labels_.push_back(token);
            resolution_options_.push_back("-o Resolution=" + token);
        }
    }
    return found;
}

bool PrinterSupport::loadResolutions() {
    const char* name = selectedPrinterName();
    if (!name) return false;
    bool ok = false;
    const std::vector<std::string> lines =
        capture({program("lpoptions", false), "-p", name, "-l"}, &ok);
    return ok && parseResolutions(lines);
}

bool PrinterSupport::isPrinterIdle(const char* name) {
    bool ok = false;
    const std::vector<std::string> lines = capture({program("lpstat", false), "-p", name}, &ok);
    return ok && !lines.empty() && lines[0].find("idle") != std::string::npos;
}

// Only the first output line is examined. A failed lpstat and an idle queue both give "".
std::string PrinterSupport::currentJob(const char* name) {
    bool ok = false;
    const std::vector<std::string> lines = capture({program("lpstat", false), "-p", name}, &ok);
    if (!ok || lines.empty()) return "";
    const size_t at = lines[0].find("now printing");
    if (at == std::string::npos) return "";
    // "printer q now printing q-7.  enabled since ...": the job is the word
    // after "now printing" without its closing full stop.
    std::string job = lines[0].substr(std::min(lines[0].size(), at + 13));
    // "now printing" and its blank take 13 characters, so the rest starts at "q-7.  enabled"; the
    // first word is "q-7." and dropping the full stop leaves "q-7". The min above covers a line
    // that ends right after "printing".
    job = job.substr(0, job.find(' '));
    if (!job.empty()) job.pop_back();
    return job;
}

// Cancels the job being printed and asks again, so the next job to start printing is taken in the
// following round.
void PrinterSupport::cancelAllJobs() {
    const char* name = selectedPrinterName();
    if (!name) return;
    const std::string queue = name;
    std::string last;
    for (;;) {
        const std::string job = currentJob(queue.c_str());
        // One cancel per job: a job reported again could not be cancelled.
        if (job.empty() || job == last) break;
        Command command;
        command.run({program("cancel", false), job}, false);
        last = job;
    }
}

void PrinterSupport::selectInterface(int index) {
    // This check keeps selected_interface_ a valid index into kInterfaces, which
    // updateInterfaceComboText() uses unchecked.
    if (index < 0 || index >= 3) return;
    selected_interface_ = index;
    updateInterfaceComboText();
}

void PrinterSupport::updateInterfaceComboText() {
    copy(interface_combo_, sizeof interface_combo_, kInterfaces[selected_interface_]);
}

// Reads the fixed table directly and does not depend on what is selected in position().
const char* PrinterSupport::positionOption(int index) const {
    return index >= 0 && index < 3 ? kPositions[index][1] : "";
}
