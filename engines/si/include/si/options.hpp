#pragma once
// Command line of the SI reconstruction engine: the run's settings, the
// per-channel override tables, the usage text and the thread rule.

#include <string>

namespace si {

constexpr int kMaxChannels = 12;
constexpr int kTableEntries = 12;
constexpr int kEmptyWavelength = -99999;
constexpr int kMaxPath = 255;  // file names and the status path

// Diagnostics on standard output ("-verbose").
extern int giDebug;
// Threads for the large transforms; below 1 until decideThreadCount.
extern int giNumThreads;
// Status file path; empty for none.
extern char gcStatusFile[kMaxPath + 1];

struct OTFEntry {
    int wavelength = kEmptyWavelength;
    std::string path;
};
struct K0Entry {
    int wavelength = kEmptyWavelength;
    float angles[3] = {0, 0, 0};
};
struct ValueEntry {
    int wavelength = kEmptyWavelength;
    float value = 0;
};

// The first entry of a table for `wavelength`, or null. The walk stops at
// the first empty entry.
template <class Entry>
const Entry* lookup(const Entry (&table)[kTableEntries], int wavelength) {
    for (const Entry& e : table) {
        if (e.wavelength == kEmptyWavelength) return nullptr;
        if (e.wavelength == wavelength) return &e;
    }
    return nullptr;
}

struct SIReconOptions {
    int ndirs = 3;
    int nphases = 5;
    bool channel_enabled[kMaxChannels];
    int recalcarray = 1;
    int inputapo = 4;
    float forced_amplitude[2] = {0, 0};  // orders 1 and 2; 0 for order 1: not forced
    bool k0search = true;
    bool refine_all_timepoints = false;
    int apodize_output = 1;  // 0 none, 1 cosine, 2 triangle
    bool suppress = true;
    bool scratch = false;
    bool zpad = false;
    int equalize = 1;  // 0 off, 1 per plane, 2 against the first plane
    float wiener = 0.001f;
    float linespacing = 0.219f;
    float background = 65.0f;
    bool driftfix = false;
    int driftchannel = 1;
    bool twolenses = false;
    bool usecorr = false;
    bool makemodel = false;
    int rzoom = 2;
    int zzoom = 1;
    bool correct_negative = false;
    bool discard_negative = false;
    float base_angles[3] = {0.327383012f, -0.719107985f, -1.768319011f};
    int maxiter = 0;
    std::string input, output, otf;  // empty until named

    OTFEntry channel_otf[kTableEntries];
    K0Entry channel_k0[kTableEntries];
    ValueEntry channel_bkg[kTableEntries];
    ValueEntry channel_wiener[kTableEntries];
    ValueEntry channel_ex_linespacing[kTableEntries];

    SIReconOptions();
};

// 1 when `word` is a whole number (digits, an optional leading sign); a
// word without digits is accepted and leaves `value` as it was.
int getinteger(const char* word, int* value);
// 1 when `word` is a decimal number (digits, an optional leading sign, at
// most one point); a word without digits leaves `value` as it was.
int getfloat(const char* word, float* value);
int getfloats(char** words, float* values, int count);
int getintegers(char** words, int* values, int count);

void Usage();

// Parses the words after the program name into `o`, echoing them. 1 when
// the run may start; 0 after "-help" or an error (the message printed).
int commandline(int argc, char** argv, SIReconOptions& o);

// Applies the thread rule to giNumThreads: OMP_NUM_THREADS or the
// processor count when below 1, at most the processor count, at most 8.
void decideThreadCount();

}  // namespace si
