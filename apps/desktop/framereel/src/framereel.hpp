#pragma once
// FrameReel, the "Save As Movie" dialog: its state and the callbacks the
// form library binds by name, kept in a library so tests drive the dialog
// in-process.

#include <string>

extern "C" {
void SetFilenameFromWindowID(void*);
void SetSaveImage(void*);
void SetSaveOverlay(void*);
void SelectOutputFile(void*);
void SetFullPath(void*);
void SelectOutputFormat(int index, const char* text, void*);
void SelectLoopMode(int index, const char* text, void*);
void SetFrameRate(void*);
void SetZStart(void*);
void SetZEnd(void*);
void SetZIncrement(void*);
void SetTimeStart(void*);
void SetTimeEnd(void*);
void SetTimeIncrement(void*);
void SetLoopThruZ(void*);
void SetLoopThruTime(void*);
void MakeMovie(void*);
void SelectPreview(void*);
void InterruptIt(void*);
void QuitFunc(void*);
void shut_down(int);
}

namespace framereel {

// Program state the tests read and set.
struct State {
    int* save_image;
    int* save_overlay;
    int* loop_z;
    int* loop_time;
    int* z;  // start, end, increment
    int* time;
    int* frame_rate;
    int* quality;
    int* output_format;
    int* loop_mode;
    int* max_z;
    int* max_time;
    bool* valid_input;
    bool* valid_output;
    char* window_text;
    char* movie_path;
    char* status_text;
    char* duration_text;
    char* format_text;
    int* percent_done;
};
State state();

// Start-up without the event loop: the window text from the arguments, the
// dialog built and shown. False when no session runs.
bool start(int argc, char** argv);
// The settings back to their values at program start and no dialog: the
// state of a process that has not called start().
void reset();
// The frames the last run showed, as (z, t) pairs, and how many it wrote.
const std::string& shown_log();
int frames_written();
// Called after every frame (tests use it to interrupt).
void set_frame_hook(void (*hook)(int frame));
// Sensitivity of the loop toggles (for tests).
bool z_toggle_sensitive();
bool time_toggle_sensitive();

}  // namespace framereel
