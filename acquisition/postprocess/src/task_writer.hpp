#pragma once
// Shared parts of the block writers: the image properties they read, the
// open script or remote template, quoting and names. X thread only.

#include <cstdio>
#include <string>
#include <vector>

#include "postprocess/task_chain.h"

namespace postprocess {

// What the block writers read of the first input image; some blocks change
// it for the blocks after them.
struct ImageProps {
    int nx = 0, ny = 0, nz = 1, nw = 0, nt = 1, np = 1;
    std::vector<int> wavelengths;
    std::vector<int> excitations;  // per wavelength, 0 when unknown
    int lens = 0;
    float del[3] = {0, 0, 0};
    int si_mode = 0;
};

bool read_props(const char* path, ImageProps& p);

// Single-quotes a text for bash.
std::string q(const std::string& text);
// The install base: the setting CT_BASE, else the environment's.
std::string base_dir();
// TalvanGenerateFileName; empty when the name does not fit.
std::string generate(const char* input, const char* tag, const char* ext);
std::string base_name(const std::string& path);
std::string dir_name(const std::string& path);
bool exists(const std::string& path);
void copy_text_to(char* field, const std::string& text);

// The script being written (local), or the remote template.
struct Script {
    FILE* f = nullptr;
    bool remote = false;
    // The submitted input, whose properties the blocks read.
    std::string first_input;
    // Remote template: the local data and OTF roots, and the files to
    // delete before the template is queued.
    std::string data_root, otf_root;
    int mp_threads = 0;  // Multi Processor processors; 0 for High Throughput
    std::vector<std::string>* to_delete = nullptr;
    // Files a local block made for the script (credential files); removed
    // when the script is abandoned.
    std::vector<std::string>* made = nullptr;

    void put(const std::string& s) { std::fputs(s.c_str(), f); }
    void printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // END: a continued line in the script, nothing in the template.
    const char* end() const { return remote ? "" : "\\\n"; }
    // The three title lines and the start line; nothing in the template.
    void block_start(const char* title, const char* start);
    // The program: BIN and the quoted program path, or "EXE $BIN_PATH/%s"
    // and the start of the ARGS line.
    std::string prog(const char* program) const;
    // A path of the template: " $DATA_PATH/" and the rest under the local
    // data root, else a blank and the path.
    std::string mapped(const std::string& path) const;
    std::string mapped_otf(const std::string& path) const;
    // Sets the output-exists mark when `path` exists; the template also
    // lists it for deletion.
    void output_exists(const std::string& path, int* mark) const;
};

// The block writers, by kind; 0, or -1 after a message.
int write_decon(Script& s, TaskLink& link, int* mark, const ImageProps& p);
int write_correction(Script& s, TaskLink& link, int* mark, const ImageProps& p);
// The block writers of the kinds after correction; 0, or -1 after a
// message. `after_si` tells the alignment block that an SI reconstruction
// came earlier in the chain.
int write_chromatic(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_si_recon(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_align(Script& s, TaskLink& link, int* mark, ImageProps& p, bool after_si);
int write_crop(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_projection(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_volume(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_stitch(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_export(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_wds(Script& s, TaskLink& link, int* mark, ImageProps& p);
int write_custom(Script& s, TaskLink& link, int* mark, ImageProps& p);

// The block of the link's kind.
int write_block(Script& s, TaskLink& link, int* mark, ImageProps& p, bool after_si);

// An error dialog of the form library (or the installed warning sink).
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace postprocess
