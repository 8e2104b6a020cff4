#pragma once
// The local print system through its command-line programs: the queues and
// the default, the drivers, adding and removing a queue, per-queue options
// and the fixed option tables.

#include <string>
#include <vector>

class Command;

class PrinterSupport {
  public:
    static constexpr const char* GRAY_NAME_STR = "Gray";
    static constexpr const char* COLOR_NAME_STR = "Color";
    static constexpr const char* RGB_NAME_STR = "RGB";
    static constexpr int kMaxPrinters = 100;
    static constexpr int kMaxDrivers = 200;

    PrinterSupport();
    virtual ~PrinterSupport() = default;

    bool loadPrinters();
    // Whether the last printer list came from a print scheduler that answered.
    bool schedulerAnswered() const { return scheduler_answered_; }
    bool loadDrivers();
    void addPrinter();
    void removePrinter(const char* name);
    void setDefaultPrinter(int index);
    bool loadResolutions();
    void loadColorModels();
    bool isPrinterIdle(const char* name);
    // The job being printed on the queue, or "" for none.
    std::string currentJob(const char* name);
    void cancelAllJobs();

    // Parsers of the programs' output (lines as captured).
    bool parsePrinters(const std::vector<std::string>& lines);
    void parseDrivers(const std::vector<std::string>& lines);
    void parseColorModels(const std::vector<std::string>& lines);
    bool parseResolutions(const std::vector<std::string>& lines);

    // The folder the print-system programs are taken from; empty: lpstat,
    // lpoptions and cancel from PATH, lpinfo and lpadmin from /usr/sbin.
    void setProgramFolder(const std::string& folder) { folder_ = folder; }

    // Printers.
    int printerCount() const { return int(printer_labels_.size()); }
    char** printerLabels() { return table(printer_labels_, printer_label_ptrs_); }
    char** printerNames() { return table(printer_names_, printer_name_ptrs_); }
    int selectedPrinter() const { return selected_printer_; }
    const char* printerName(int index) const;
    const char* selectedPrinterName() const { return printerName(selected_printer_); }
    const char* selectedPrinterLabel() const;
    // Drivers.
    int driverCount() const { return int(driver_descriptions_.size()); }
    char** driverDescriptions() { return table(driver_descriptions_, driver_ptrs_); }
    const std::string& driverModel(int index) const { return driver_models_[size_t(index)]; }
    void selectDriver(int index) { selected_driver_ = index; }
    int selectedDriver() const { return selected_driver_; }
    char* driverComboText() { return driver_combo_; }
    // Interfaces.
    int interfaceCount() const { return 3; }
    char** interfaceNames() { return interface_ptrs_; }
    void selectInterface(int index);
    void updateInterfaceComboText();
    int selectedInterface() const { return selected_interface_; }
    char* interfaceComboText() { return interface_combo_; }
    // Colour models and resolutions.
    int colorModelCount() const { return int(color_labels_.size()); }
    const std::string& colorModelLabel(int i) const { return color_labels_[size_t(i)]; }
    const std::string& colorModelOption(int i) const { return color_options_[size_t(i)]; }
    int selectedColorModel() const { return selected_color_; }
    void selectColorModel(int index);
    int resolutionCount() const { return int(resolution_labels_.size()); }
    const std::string& resolutionLabel(int i) const { return resolution_labels_[size_t(i)]; }
    const std::string& resolutionOption(int i) const { return resolution_options_[size_t(i)]; }
    void selectResolution(int index);
    const char* selectedResolutionLabel() const;
    const char* selectedResolutionOption() const;
    const char* selectedColorModelOption() const;
    char* colorModelComboText() { return color_combo_; }

    // Fixed option tables: a label and its option text per entry, the
    // selected index and a combo text holding the selected label.
    struct Options {
        std::vector<std::string> labels, options;
        std::vector<char*> pointers;
        int selected = 0;
        std::string combo;
        int count() const { return int(labels.size()); }
        char** table();
        // Stores the index and copies its label into the combo text.
        void select(int index);
        // Copies the stored index's label again.
        void update() { select(selected); }
        const char* option() const;
    };
    Options& media() { return media_; }
    Options& paper() { return paper_; }
    Options& orientation() { return orientation_; }
    Options& position() { return position_; }
    const char* positionOption(int index) const;
    float paperWidth() const;
    float paperHeight() const;
    int copies() const { return copies_; }
    void setCopies(int n) { copies_ = n; }
    const char* copiesOption();
    float pixelsPerInch() const { return ppi_; }
    void setPixelsPerInch(float ppi) { ppi_ = ppi; }
    const char* pixelsPerInchOption();
    float defaultPixelsPerInch() const { return 128.0f; }
    float firstReal() const { return reals_[0]; }
    void setFirstReal(float v) { reals_[0] = v; }
    float secondReal() const { return reals_[1]; }
    void setSecondReal(float v) { reals_[1] = v; }
    // Network.
    void setNetworkAddress(const char* address);
    void setNetworkPort(int port) { port_ = port; }
    int networkPort() const { return port_; }
    // The device address and queue name addPrinter uses.
    std::string deviceURI() const;
    std::string queueName() const;

  private:
    std::string program(const char* name, bool sbin) const;
    std::vector<std::string> capture(const std::vector<std::string>& argv, bool* ok);
    static char** table(std::vector<std::string>& items, std::vector<char*>& pointers);

    std::string folder_;
    bool scheduler_answered_ = true;
    std::vector<std::string> printer_labels_, printer_names_;
    std::vector<char*> printer_label_ptrs_, printer_name_ptrs_;
    int selected_printer_ = 0;
    std::vector<std::string> driver_descriptions_, driver_models_;
    std::vector<char*> driver_ptrs_;
    int selected_driver_ = 0;
    char driver_combo_[128] = "";
    char* interface_ptrs_[4];
    int selected_interface_ = 0;
    char interface_combo_[32] = "";
    std::vector<std::string> color_labels_, color_options_;
    int selected_color_ = 0;
    std::vector<std::string> resolution_labels_, resolution_options_;
    int selected_resolution_ = 0;
    char address_[64] = "";
    int port_ = 0;
    char color_combo_[128] = "";
    Options media_, paper_, orientation_, position_;
    int copies_ = 1;
    float ppi_ = 128.0f;
    float reals_[2] = {0.5f, 0.5f};
    char copies_text_[64] = "";
    char ppi_text_[64] = "";
};
