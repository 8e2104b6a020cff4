#pragma once
// The form library: application and window set-up, row-by-row layout with
// nested forms and tables, the registry of bound fields with its group
// operations, showing and placing windows and the event loop. Every function
// is extern "C".

#include <X11/Intrinsic.h>

#ifdef __cplusplus
extern "C" {
#endif

// Field kinds (also written into the form state file).
typedef enum WMFieldType {
    WM_FLOAT_FIELD = 1,
    WM_CHAR_FIELD = 2,
    WM_TOGGLE = 3,
    WM_BUTTON = 4,
    WM_PULLDOWN = 5,
    WM_SLIDER = 6,
    WM_FILE_FIELD = 7,
    WM_TEXT = 8,
    WM_FUNC_LIST = 9,
    WM_CAPTION = 10,
    WM_SCROLLED_TEXT = 11,
    WM_COMMAND_BUTTON = 12,
    WM_SAVE_RESTORE = 13,
    WM_INT_FIELD = 15,
    WM_SCROLLED_LIST = 16,
    WM_ON_OFF = 18,
    WM_DRAWING_AREA = 19,
    WM_ARROW_BUTTON = 20,
    WM_OPTION_MENU = 21,
    WM_FORM = 22,
    WM_FRAMED_FORM = 23,
    WM_MULTI_FILE = 24,
    WM_CUSTOM = 25,
    WM_PASSWORD_FIELD = 26,
    WM_COMBO_BOX = 100,
    WM_SPIN_BOX = 101,
    WM_PROGRESS_BAR = 102
} WMFieldType;

typedef void (*WMCallback)(void* client);
typedef void (*WMFloatCallback)(void* client, float* variable);

// ---- exported layout and window state ----
extern Widget current_form;  // receives the next widget
extern Widget xstart;        // first widget of the current row
extern Widget left;          // widget placed last
extern Widget top;           // row reference (first widget of the row above, or the form)
extern Widget topshell;      // top-level shell created last
extern Widget baseshell;     // window over which dialogs appear
extern Widget firstshell;    // first top-level shell of the program
extern Widget form1;         // main form
extern Widget execbut;       // the "Do It" button

// ---- set-up, application and windows ----
void WMSetResourceClassName(const char* name);
void WMSetShellResize(int flag);
void WMSetCenterOnScreen(int flag);
void WMSetAutoMap(int flag);
void WMInitApp(void);
Widget WMGetShellWidget(const char* name);
// NULL without a display.
Widget WMInit(const char* name);
// A program that has not registered itself ends once the session it started
// in has ended. A test process outlives each test's session: this makes the
// session running now the one it watches.
void WMFollowSessionForTests(void);
Widget WMInitMainWindow(const char* name);
int WMInitSubMenu(const char* name);
Widget WMInitDialogBox(const char* title, int modal);
XtAppContext WMRetAppContext(void);
Widget WMRtSubMenuShell(int index);
void WMSetMostRecentShell(Widget shell);
Widget WMshellparent(Widget w);
Widget WMdialogshellparent(Widget w);
int WMSetLoc(int x, int y);

// ---- layout ----
void WMNewRow(void);
// Ignored (and 0) when any value is negative.
int WMSetOffset(int left, int right, int top, int bottom);
void WMAttachRightSide(void);
void WMAttachBottom(Widget w);
void WMAdjustToFixedFont(int flag);
void WMSetAlignment(Widget w, int alignment);
// NULL when 50 forms are open.
Widget WMStartForm(int framed, const char* name);
void WMEndForm(void);
void WMSetFormFrameStyle(int style);
Widget WMStartScrolledWindow(int width, int height);
void WMEndScrolledWindow(void);
Widget WMStartTable(int rows, int columns, int first_column_flag);
// Ends the program (status -1) when the cell count is not rows x columns.
void WMEndTable(void);
// A form "form" as the message area of a Motif main window (NULL when the
// widget is none or 50 forms are open).
Widget WMStartMainWindowMessageAreaForm(Widget main_window);
void WMEndMainWindowMessageAreaForm(void);
void WMSetTableSpacing(int column, int row);
void WMSetTableDefaultAlignment(int alignment);

// ---- field registry ----
int WMUpdateField(Widget w);
// 1 while the text of an int, float or text field differs from what the
// field last showed or took: the user is typing into it.
int WMFieldIsEdited(Widget w);
int WMUpdateGroup(int mask);
void WMEnableField(Widget w);
void WMDisableField(Widget w);
void WMEnableGroup(int mask);
void WMSensitiveGroup(int mask);
void WMDisableGroup(int mask);
void WMInsensitiveGroup(int mask);
int WMSetSensitiveField(Widget w, int flag);
int WMPasteWidget(Widget w);
int WMUnpasteWidget(Widget w);
void WMAbandonDialog(Widget w);
XEvent* WMRetLastButEvent(void);
int WMGetLastButNum(void);

// ---- fields ----
void WMSetIntFieldOffset(int offset);
Widget WMAddIntField(int* values, int count, int columns, int max_length, int* min, int* max,
                     int* step, WMCallback fn, void* client, int update, int mask);
void WMSetFloatFieldOffset(float offset);
Widget WMAddFloatField(float* values, int count, int columns, int max_length, float* min,
                       float* max, int* decimals, WMFloatCallback fn, void* client, int update,
                       int mask);
Widget WMAddCharField(char* buffer, int length, int columns, WMCallback fn, void* client,
                      int update, int mask);
Widget WMAddText(char* buffer, int length, int mask);
// Starts empty and shows one "*" per character; the buffer gets the typed
// text when the field loses the focus (and on Return, before fn).
Widget WMAddPasswordField(char* buffer, int length, int columns, WMCallback fn, void* client,
                          int update, int mask);
void WMClearPasswordField(Widget w);
Widget WMAddToggleButton(const char* label, int* variable, WMCallback fn, void* client, int update,
                         int mask);
Widget WMAddOnOffStatus(const char* label, int* variable, int mask);
// Sliders made afterwards show their value (flag 1).
void WMSliderShowValue(int flag);
// Width 0 stretches the slider to the form's right edge. drag(drag_data,
// drag_data) runs while the slider is dragged.
Widget WMAddHorSlider(const char* title, int width, int minimum, int maximum, int* variable,
                      WMCallback fn, void* client, void (*drag)(void*, void*), void* drag_data,
                      int update, int mask);
Widget WMAddStatusBar(const char* title, int width, int maximum, int* variable, int update,
                      int mask);
Widget WMAddFuncButton(const char* label, WMCallback fn, void* client, int update, int mask);
// Label NULL: "Done". Also the form's cancel button and the window's close.
Widget WMAddDoneButton(const char* label, WMCallback fn, void* client, int update, int mask);
// Direction 0 up, 1 down, 2 left, 3 right.
Widget WMAddArrowButton(int direction, WMCallback fn, void* client);
// NULL for an empty topic; ends the row.
Widget WMAddHelpButton(const char* topic);
Widget WMAddInfoButton(const char* text, void* data);
Widget WMAddBoldLabel(const char* text);
Widget WMAddSeparator(void);
Widget WMAddMultiLineText(const char* text, int unused1, int width, int height, int unused2);
void WMUpdateMultiLineText(Widget w, const char* text);
Widget WMAddDrawingArea(int width, int height);
// RGBA, double-buffered; the GL context is created at the area's
// initialisation and stored in *context (a GLXContext).
Widget WMAddGLwMDrawWidget(int width, int height, void (*expose)(void*), void* expose_data,
                           void (*input)(void*), void* input_data,
                           struct __GLXcontextRec** context);
Widget WMAddCustom(const char* name, WidgetClass widget_class, ArgList args, Cardinal count);
// At most 500 characters; 1, or -1 when the widget is NULL or no label.
int WMChangeText(Widget label, const char* format, ...);

// ---- file-name field and chooser ----
// path is NULL when the user cancelled; directory and pattern are the
// chooser's last ones.
typedef void (*WMFileChooserCallback)(const char* path, const char* directory, const char* pattern,
                                      void* client);
int WMShowFileChooser(const char* title, const char* directory, const char* pattern,
                      int path_length, int rows, const char* start_path, int folder_mode,
                      WMFileChooserCallback fn, void* client, void** context);
// The chooser with its database page: fn gets a local path or a database
// path ("vaultex:pdi:/project/dataset/image" or "vaultex:cgci:/...").
int WMShowVAULTEXFileChooser(const char* title, const char* directory, const char* pattern,
                             int path_length, int rows, const char* start_path,
                             WMFileChooserCallback fn, void* client, void** context);
// Modal: 1 with the chosen path copied to out (path_length bytes), 0 (out
// emptied) after Cancel, and 0 with the busy warning when the database may
// be offered and another program holds its lock.
int WMInlineFileChooser(const char* title, const char* directory, const char* pattern,
                        int path_length, int rows, const char* start_path, char* out, int fixed,
                        int folder_mode, int allow_database);
// Modal choice with the remembered defaults: 1 with the path in out (256
// bytes), -1 after Cancel. Resets the one-shots.
int WMGetFile(char* out, const char* directory, const char* pattern);
// 1 with the folder in out (256 bytes), -1 after Cancel.
int WMGetFolder(char* out, const char* start);
// One-shot: the next WMGetFile cannot change directory.
void WMSetGetFileFixedDirectory(int flag);
// One-shot: the next WMGetFile may offer the database chooser.
void WMSetAllowInlineChooserVAULTEXAccess(int flag);
// One-shot title of the next chooser or file field (NULL clears).
void WMSetGetFileTitle(const char* title);
// One-shot: 0 makes the next file field use the given directory and pattern
// instead of the remembered ones.
void WMSetGetFileUseCurrent(int flag);
// The note keys under which the next chooser remembers directory and pattern.
void WMSetGetFileSrc(const char* dir_key, const char* pat_key);
// A chooser button labelled label and a text field (the handle) for the
// file name; the field takes dropped file names.
Widget WMAddGetFile(const char* label, char* directory, char* pattern, int length, int columns,
                    char* file, WMCallback fn, void* client, int update, int mask);
// Makes a text field take one dropped file name.
void WMDropSiteRegister(Widget text_field);

// ---- the multi-file selection panel ----
// A filter field (directory/pattern), the folder's sub-directories and a
// multi-selection list of its matching files; fn(client) when the file
// selection changes. The handle is the panel.
Widget WMAddMultiFileSelectionBox(const char* directory, const char* pattern, int rows, int width,
                                  WMCallback fn, void* client, int mask);
// Rescans when forced or when the filter text changed.
void WMMultiFileSelectionBoxDoFilter(Widget panel, int force);
// Lists only the matching files for which keep(full path) is non-zero
// (NULL: all of them), from a rescan now on.
void WMMultiFileSelectionBoxSetFileFilter(Widget panel, int (*keep)(const char* path));
// 1 with a malloc'd array of malloc'd full paths, or 0 when nothing is
// selected.
int WMMultiFileSelectionBoxGetSelections(Widget panel, char*** paths, int* count);
void WMMultiFileSelectionBoxClearSelections(Widget panel);

// ---- the command button ----
// One per program (later calls: NULL); becomes execbut. check(client,
// arguments) < 0 stops a press. The argument text is read at each press.
Widget WMAddDoButton(int (*check)(void*, const char*), void* client, const char* program,
                     const char* arguments);
void WMInitChainCMD(void);
void WMStopChainCMD(void);

// ---- the form state file ----
// A "Save" and a "Restore" button for the state of every field and window,
// kept in path (relative to $HOME unless it begins with "/"); NULL when the
// program has them already. Restore changes nothing, with a warning, when
// the file does not fit the form.
Widget WMAddSaveButton(const char* path);

// ---- showing windows ----
void WMDisplay(void);
int WMDisplaySubMenu(int index);
void WMDisplayDialogBox(Widget form, int place);
void WMUndisplayDialogBox(Widget form);
// Unmaps; baseshell then moves to the first displayed window.
void WMUndisplaySubMenu(int index);
void WMMapMenu(void);
void WMMapSubMenu(int index);
// Unrealises the window, forgets its fields and its list entry; NULL.
Widget WMAbandonSubMenu(int index);
// Removes the widget's shell from the window list (the shell stays).
void WMDestroyShell(Widget w);
// Unrealises every window of the list, forgets their fields and empties the
// list: the next WMInit's window is the program's first again, the one
// WMDisplay shows and dialogs take as parent. The display stays open.
void WMForgetWindows(void);
// Places the shell 10 pixels up and left of the pointer.
void WMPositionMenu(Widget shell);
// The pointer relative to the window (and the root); 1 on its screen.
int WMget_cursor_posn(Window window, int* x, int* y, int* root_x, int* root_y);
void WMForceNoResize(Widget shell);
void WMSync(void);
void WMForceUpdate(void);
// Watch cursor on the widget's window, or on every window for NULL.
void WMInstallWaitCursor(Widget w);
void WMResetCursor(Widget w);
// Background (and a toggle's select colour) when the colour can be had.
void WMSetColor(Widget w, const char* colour);
// 0 when the program can be run (absolute path or found in PATH), else 1.
int WMNotExecutable(const char* program);
void WMNoOp(void);
void WMSetButtonContinuous(Widget w, int flag);
void WMSetArrowButtonContinuous(Widget w, int flag);

// ---- messages, log and bell ----
// The prompt's answer: 0 while pending, 1 after OK, -1 after Cancel or close.
extern int WMStrAnswer;
// The printf-style functions format at most 499 characters.
int WMConfirmError(const char* format, ...);
Widget WMShowWarning(const char* format, ...);
// Shows the warning's "Details..." button, which opens a further warning
// with this text (at most 2048 characters).
void WMAddWarningDetailsMessage(Widget warning, const char* format, ...);
// NULL (and only logged) while *flag is set; the dialog's toggle flips it.
Widget WMShowWarningNA(int* flag, const char* format, ...);
int WMConfirm(const char* format, ...);
int WMConfirmNA(int* flag, const char* format, ...);
int WMQuestion(const char* message, const char* first, const char* second);
// 1 OK, -1 Cancel or close. The prompt takes at most 255 characters and at
// most 256 bytes (with the terminator) are copied into the buffer, which is
// emptied on Cancel or close.
int WMPromptString(const char* message, char* buffer, const char* initial);
Widget WMShowInfo(const char* format, ...);
int WMRemoveInfo(Widget info);
int WMPostInfo(const char* text, int seconds);
int WMLogMessage(const char* format, ...);
// The log folder, worked out from HOME (again when HOME changes).
const char* WMGetLogDirName(void);
int WMRingBell(int volume, int seconds);
// Runs the help viewer on the topic's page (its first word, .htm or .html in
// the help folder) without waiting for it.
void WMPresentHelp(const char* topic);
void WMHelpCB(Widget w, XtPointer topic, XtPointer call);
// Stops the viewer started last (while it still runs) and clears the
// session's "QEN_HELP_ON" flag.
void WMStopHelpProc(void);
// The window manager's close of the shell (NULL: baseshell) calls fn(data).
int WMSetMwmCloseCb(Widget shell, void (*fn)(void*), void* data);

// ---- event loop ----
void WMProcessEvent(void);
int WMProcEvent(int wait);
// Handles every pending X event (through WMProcEvent), expired time-out and
// ready input, then returns without waiting.
void WMServePendingEvents(void);
void WMAppMainLoop(void);
// Work a signal handler hands to the event loop (after WMInit): WMNoticeSignal,
// safe inside a handler, makes the loop call proc(client) soon, waking it if
// it waits. The id, or -1 when no more can be added (16 at most).
typedef void (*WMSignalProc)(void* client);
int WMAddSignal(WMSignalProc proc, void* client);
void WMNoticeSignal(int id);

#ifdef __cplusplus
}
#endif

#include "formkit/menus.h"  // menus, toolbars, tabs, boxes, lists, tooltips
#include "formkit/dnd.h"    // file drops and the tooltip pop-up

// The image-window input lock and image-window events.
#include "formkit/window_lock.h"

// Note files, resource defaults and scale records.
#include "formkit/notes.h"

// Snapshots and JPEG thumbnails.
#include "formkit/snapshot.h"
