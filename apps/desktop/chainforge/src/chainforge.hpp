#pragma once
// ChainForge's window and start-up: the list of image files, the task
// builder panel below it, the request queue of other programs and its
// 500 ms poll.

#include <X11/Intrinsic.h>

#include <string>
#include <vector>

extern "C" {
// Callbacks under their exported names.
void XDND_cb(const char* text, void* client);
void vFileMenuCB(void* client);
void vHelpMenuCB(void* client);
}

namespace chainforge {

// Returned by Start when the window runs and the event loop should follow.
inline constexpr int kRunLoop = 1000;

// Setting that holds the request queue's key, and its default.
inline constexpr const char* kQueueKeySetting = "LVQ_TASK_BUILDER_QUEUE_KEY";
inline constexpr int kQueueKeyDefault = 24154;

// Start-up: kRunLoop, or the exit status when the program ends early (-1
// for bad arguments or no session, 1 when another task builder runs).
int Start(int argc, char** argv);

// What a test or callback reaches.
const std::vector<std::string>& Files();
Widget Shell();
Widget FileListWidget();
// The request queue's identifier, -1 when it could not be made.
int RequestQueue();
// The buttons' actions.
void SubmitToQueue(bool ask);
void RemoveSelectedFiles();
// "Add Files...": the chooser, made on first use; its form and its
// multi-file selection box (NULL before).
void AddFiles();
Widget AddFilesChooser();
Widget AddFilesBox();
void RemoveAllFiles();
// The quit handler: asks when files are listed; removes the request queue
// and exits with status 0.
void Quit();

}  // namespace chainforge
