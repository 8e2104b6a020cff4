/*
 * Declares entry points for callers that hand over every number, widget and index by address, the
 * way Fortran compilers commonly pass arguments. Strings, callbacks and client pointers go in as
 * they are, and results come back by value. Pointers to bound variables, such as choice, variable
 * and values, are the field's own storage, so they must stay valid as long as the field exists;
 * the other scalars only describe the call. The calls follow the library's usual order: start a
 * window, add its fields, display it, then run the event loop.
 */
#pragma once
// By-reference twins of the form library's functions: every scalar argument
// by address. Fixed-length text buffers of wmaddcharfield_ lose trailing
// blanks and control characters; message texts are shown as they stand.
#include "formkit/formkit.h"

#ifdef __cplusplus
extern "C" {
#endif

// Menus and lists: the labels (and help topics) come as one string
// separated by "~"; pulldowns and option menus take count + 1 labels, the
// title last, unless show-choice mode is on. A label count that differs
// prints " PullDown Widget:label string format error" and returns NULL.
Widget wmaddpulldown_(const char* labels, int* count, int* choice, WMCallback fn, void* client,
                      int* update, int* mask);
// With *count 2 the string "Low~High~Gain" is right: two choices and the title. In show-choice
// mode the same menu takes "Low~High".
Widget wmaddoptionmenu_(const char* labels, int* count, int* choice, WMCallback fn, void* client,
                        int* update, int* mask);
// A function list has no title, so *count 3 goes with exactly three labels, as in "A~B~C".
Widget wmaddfunclist_(const char* labels, const char* help_topics, int* count, int* width,
                      int* height, int* choice, WMCallback fn, void* client, int* update);
// Gives -1 when the program has no function list numbered *number. The third argument only keeps
// the place it has in WMUpdateFuncList.
int wmupdatefunclist_(int* number, const char* labels, const char* ignored, int* count,
                      int* update);
// Set this before building a menu, because the mode decides whether the label string must end with
// a title.
int wmsetpulldownshowchoice_(int* flag);
// Unlike the menus above, the items stay an array of string pointers and are not joined with "~".
Widget wmaddscrolledlist_(char** items, int* count, int* visible_rows, int* width, int* single,
                          WMListCallback fn, void* client, WMListCallback default_fn, int* mask);
// The text buffer of `length` bytes loses its trailing blanks first.
Widget wmaddscrolledtext_(char* text, int* length, int* line_limit, int* visible_rows, int* mask);

// The path buffer loses its trailing blanks and control characters first.
Widget wmaddsavebutton_(char* path);
Widget wminit_(const char* name);
void wminitapp_(void);
// Keep the returned index in a variable: wmdisplaysubmenu_, wmundisplaysubmenu_ and
// wmrtsubmenushell_ take its address.
int wminitsubmenu_(const char* name);
Widget wmgetshellwidget_(const char* name);
void wmsetrecourceclassname_(const char* name);
void wmsetshellresize_(int* flag);
XtAppContext wmretappcontext_(void);
Widget wmrtsubmenushell_(int* index);
// This name has no trailing underscore, so callers must link to it exactly as spelled;
// wmsetsensitivefield is the other one.
void wmsetmostrecentshell(Widget* shell);
int wmsetloc_(int* x, int* y);
void wmnewrow_(void);
int wmsetoffset_(int* l, int* r, int* t, int* b);
void wmattachrightside_(void);
void wmattachbottom_(Widget* w);
void wmadjusttofixedfont_(int* flag);
void wmsetalignment_(Widget* w, int* a);
Widget wmstartform_(int* framed, const char* name);
void wmendform_(void);
Widget wmstarttable_(int* rows, int* columns, int* flag);
void wmendtable_(void);
void wmsettabledefaultalignment_(int* a);
// A Widget is itself a pointer, so the argument is the address of the variable holding it, not the
// widget. The same goes for the other Widget* parameters here.
int wmupdatefield_(Widget* w);
int wmupdategroup_(int* mask);
void wmenablefield_(Widget* w);
void wmdisablefield_(Widget* w);
void wmenablegroup_(int* mask);
void wmdisablegroup_(int* mask);
void wmsensitivegroup_(int* mask);
void wminsensitivegroup_(int* mask);
int wmsetsensitivefield(Widget* w, int* flag);
int wmpastewidget_(Widget* w);
int wmunpastewidget_(Widget* w);
XEvent* wmeetlastbutevent_(void);
int wmgetlastbutnum_(void);
void wmsetintfieldoffset_(int* offset);
// values is the bound array of *count integers. min, max and step are pointers in WMAddIntField
// too, so they gain no extra level here.
Widget wmaddintfield_(int* values, int* count, int* columns, int* max_length, int* min, int* max,
                      int* step, WMCallback fn, void* client, int* update, int* mask);
void wmsetfloatfieldoffset_(float* offset);
Widget wmaddfloatfield_(float* values, int* count, int* columns, int* max_length, float* min,
                        float* max, int* decimals, WMFloatCallback fn, void* client, int* update,
                        int* mask);
// The trimming writes into the caller's buffer, so it must be writable: "ab" followed by blanks
// becomes "ab". *length is the buffer's size.
Widget wmaddcharfield_(char* buffer, int* length, int* columns, WMCallback fn, void* client,
                       int* update, int* mask);
Widget wmaddtext_(char* buffer, int* length, int* mask);
void wmdisplay_(void);
int wmdisplaysubmenu_(int* index);
void wmforcenoresize_(Widget* shell);
void wmsync_(void);
void wmforceupdate_(void);
void wmprocessevent_(void);
int wmprocevent_(int* wait);
void wmappmainloop_(void);
// The text is no printf format, so "50% done" needs no doubled percent sign.
int wmconfirmerror_(const char* text);
Widget wmshowwarning_(const char* text);
int wmconfirm_(const char* text);
Widget wmshowinfo_(const char* text);
int wmremoveinfo_(Widget* info);
int wmpostinfo_(const char* text, int* seconds);
// No size is passed for buffer, so the caller must make it large enough for whatever the user may
// enter.
int wmpromptstring_(const char* message, char* buffer, const char* initial);
int wmringbell_(int* volume, int* seconds);
void wmstophelpproc_(void);
int wmgetenv_(const char* key, char* buffer);

// ---- fields, buttons, cursors and windows ----
Widget wmaddtogglebutton_(const char* label, int* variable, WMCallback fn, void* client,
                          int* update, int* mask);
// There is no callback or update flag because the user cannot operate this field; it only shows
// its variable.
Widget wmaddonoffstatus_(const char* label, int* variable, int* mask);
void wmslidershowvalue_(int* flag);
Widget wmaddhorslider_(const char* title, int* width, int* minimum, int* maximum, int* variable,
                       WMCallback fn, void* client, void (*drag)(void*, void*), void* drag_data,
                       int* update, int* mask);
Widget wmaddstatusbar_(const char* title, int* width, int* maximum, int* variable, int* update,
                       int* mask);
Widget wmaddfuncbutton_(const char* label, WMCallback fn, void* client, int* update, int* mask);
Widget wmadddonebutton_(const char* label, WMCallback fn, void* client, int* update, int* mask);
Widget wmaddarrowbutton_(int* direction, WMCallback fn, void* client);
Widget wmaddhelpbutton_(const char* topic);
Widget wmaddinfobutton_(const char* text, void* data);
Widget wmaddboldlabel_(const char* text);
Widget wmaddseparator_(void);
// unused1 and unused2 keep the argument positions of WMAddMultiLineText.
Widget wmaddmultilinetext_(const char* text, int* unused1, int* width, int* height, int* unused2);
Widget wmadddrawingarea_(int* width, int* height);
// A WidgetClass is a pointer, so pass the address of a variable that holds the class; args is the
// array itself.
Widget wmaddcustom_(const char* name, WidgetClass* widget_class, ArgList args, int* count);
int wmchangetext_(Widget* label, const char* text);
// *length is the size of file only. directory and pattern come without a size.
Widget wmaddgetfile_(const char* label, char* directory, char* pattern, int* length, int* columns,
                     char* file, WMCallback fn, void* client, int* update, int* mask);
void wmsetgetfiletitle_(const char* title);
void wmsetgetfileusecurrent_(int* flag);
void wmsetgetfilesrc_(const char* dir_key, const char* pat_key);
Widget wmadddobutton_(int (*check)(void*, const char*), void* client, const char* program,
                      const char* arguments);
void wminitchaincmd_(void);
void wmstopchaincmd_(void);
void wminstallwaitcursor_(Widget* w);
void wmresetcursor_(Widget* w);
// Gives 0 for a program that can be run, such as /bin/sh.
int wmnotexecutable_(const char* program);
void wmundisplaysubmenu_(int* index);
int wmgetfile_(char* out, const char* directory, const char* pattern);

// Image-window events.
int wmaddeventhandler_(int* stream, long* mask, WMImageEventFn fn, void* client);
// *stream -1 stands for every existing window, as in WMCancelEventHandler; the result is 1 or -1.
int wmcanceleventhandler_(int* stream, long* mask);
int wmprocdisplaychange_(int* stream, WMImageEventFn fn, void* client);
int wmcanceldisplaychange_(int* stream);
int wmprocclientmessage_(WMClientMessageFn fn, void* client);
int wmcancelclientmessage_(void);
void wmenableimwinevent_(void);
void wmdisableimwinevent_(void);

#ifdef __cplusplus
}
#endif
