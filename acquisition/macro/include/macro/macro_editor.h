#pragma once
// The experiment macro editor "K3DMacroEditor": a text area for one macro
// file, the program's command list with usage from the command-help file,
// search and replace, the clipboard, and the window "Reference Macro" with
// a second macro to copy from. A save makes the file the current experiment
// macro and sends UPDATEMAC. X thread only.

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Builds the windows on the first call, loads `path` as File > Open would
// and shows the editor.
void edit_macro(const char* path);

// Menu callbacks; the client data is the item's number, separators not
// counted. File: 0 Open, 1 Open Reference, 2 Save, 3 Save As, 4 Save & Quit,
// 5 Quit. Edit: 0 Cut, 1 Copy, 2 Paste, 3 Clear. Search: 0 Find Next,
// 1 Show All, 2 Replace Text, 3 Clear. Reference File: 0 Open, 1 Close;
// reference Edit: 0 Copy.
void file_cb(Widget w, XtPointer client, XtPointer call);
void cut_paste(Widget w, XtPointer client, XtPointer call);
void search_cb(Widget w, XtPointer client, XtPointer call);
void help_cb(Widget w, XtPointer client, XtPointer call);
void vRefFileMenu_cb(Widget w, XtPointer client, XtPointer call);
void vRefEditMenu_cb(Widget w, XtPointer client, XtPointer call);
void use_cb(Widget w, XtPointer client, XtPointer call);

// The choosers' OK actions with the chosen path.
void vMacroEditorOpenFile(const char* path);
void vMacroEditorOpenRefFile(const char* path);
void vMacroEditorSaveAs(const char* name);

// Writes the editing text to `path` (through a temporary file in the same
// folder, renamed over the old one); 1 when written, else 0.
int iSaveMacroText(const char* path);
// The usage text of a command from the command-help file, or NULL.
const char* cLookupMacroUsage(const char* name);
// Shows a dialog centred on the pointer (on the screen's centre with
// `centre_on_screen`), at least 50 pixels from the left and top edges.
void vPositionAtPointer(Widget dialog, int centre_on_screen);

// The editor's shells (NULL before the first edit_macro).
Widget wMacroEditorShell(void);
Widget wReferenceMacroShell(void);
// 1 while the editing text holds changes not saved.
int iMacroEditorModified(void);
// The current file name ("" at first).
const char* cMacroEditorFileName(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
#include <vector>

namespace macro_editor {
// The commands offered to macro writers: the registered keywords that are
// not hidden and the control words, without the ones not meant for
// experiment macros (STOP among them), each cut to 49 characters, sorted by
// bytes.
std::vector<std::string> command_names();
// The usage of command `name` (exact case) in a command-help text: tokens
// separated by backslashes, empty ones skipped, alternating a name and its
// usage. False when the text names no such command with a usage after it.
bool find_usage(const std::string& help, const char* name, std::string* usage);
}  // namespace macro_editor
#endif
