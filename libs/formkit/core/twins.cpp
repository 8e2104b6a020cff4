// By-reference twins: each dereferences its scalar arguments and calls the
// function of the same name. Fixed-length text buffers lose their trailing
// blanks and control characters first; message texts are shown as they stand.
#include <cstring>

#include "core/state.hpp"
#include "formkit/twins.h"
#include "imwin/session.h"

namespace {

// Cuts trailing blanks and control characters off a buffer of `length`
// bytes (in place); the buffer then ends at the cut.
void cut_trailing(char* buffer, int length) {
    if (!buffer || length <= 0) return;
    int n = int(strnlen(buffer, size_t(length)));
    while (n > 0 && (unsigned char)buffer[n - 1] <= ' ') n--;
    if (n < length) buffer[n] = '\0';
}

}  // namespace

extern "C" {

Widget wminit_(const char* name) {
    return WMInit(name);
}
void wminitapp_(void) {
    WMInitApp();
}
int wminitsubmenu_(const char* name) {
    return WMInitSubMenu(name);
}
Widget wmgetshellwidget_(const char* name) {
    return WMGetShellWidget(name);
}
void wmsetrecourceclassname_(const char* name) {
    WMSetResourceClassName(name);
}
void wmsetshellresize_(int* flag) {
    WMSetShellResize(*flag);
}
XtAppContext wmretappcontext_(void) {
    return WMRetAppContext();
}
Widget wmrtsubmenushell_(int* index) {
    return WMRtSubMenuShell(*index);
}
void wmsetmostrecentshell(Widget* shell) {
    WMSetMostRecentShell(*shell);
}
int wmsetloc_(int* x, int* y) {
    return WMSetLoc(*x, *y);
}

void wmnewrow_(void) {
    WMNewRow();
}
int wmsetoffset_(int* l, int* r, int* t, int* b) {
    return WMSetOffset(*l, *r, *t, *b);
}
void wmattachrightside_(void) {
    WMAttachRightSide();
}
void wmattachbottom_(Widget* w) {
    WMAttachBottom(*w);
}
void wmadjusttofixedfont_(int* flag) {
    WMAdjustToFixedFont(*flag);
}
void wmsetalignment_(Widget* w, int* a) {
    WMSetAlignment(*w, *a);
}
Widget wmstartform_(int* framed, const char* name) {
    return WMStartForm(*framed, name);
}
void wmendform_(void) {
    WMEndForm();
}
Widget wmstarttable_(int* rows, int* columns, int* flag) {
    return WMStartTable(*rows, *columns, *flag);
}
void wmendtable_(void) {
    WMEndTable();
}
void wmsettabledefaultalignment_(int* a) {
    WMSetTableDefaultAlignment(*a);
}

int wmupdatefield_(Widget* w) {
    return WMUpdateField(*w);
}
int wmupdategroup_(int* mask) {
    return WMUpdateGroup(*mask);
}
void wmenablefield_(Widget* w) {
    WMEnableField(*w);
}
void wmdisablefield_(Widget* w) {
    WMDisableField(*w);
}
void wmenablegroup_(int* mask) {
    WMEnableGroup(*mask);
}
void wmdisablegroup_(int* mask) {
    WMDisableGroup(*mask);
}
void wmsensitivegroup_(int* mask) {
    WMSensitiveGroup(*mask);
}
void wminsensitivegroup_(int* mask) {
    WMInsensitiveGroup(*mask);
}
int wmsetsensitivefield(Widget* w, int* flag) {
    return WMSetSensitiveField(*w, *flag);
}
int wmpastewidget_(Widget* w) {
    return WMPasteWidget(*w);
}
int wmunpastewidget_(Widget* w) {
    return WMUnpasteWidget(*w);
}
XEvent* wmeetlastbutevent_(void) {
    return WMRetLastButEvent();
}
int wmgetlastbutnum_(void) {
    return WMGetLastButNum();
}

void wmsetintfieldoffset_(int* offset) {
    WMSetIntFieldOffset(*offset);
}
Widget wmaddintfield_(int* values, int* count, int* columns, int* max_length, int* min, int* max,
                      int* step, WMCallback fn, void* client, int* update, int* mask) {
    return WMAddIntField(values, *count, *columns, *max_length, min, max, step, fn, client, *update,
                         *mask);
}
void wmsetfloatfieldoffset_(float* offset) {
    WMSetFloatFieldOffset(*offset);
}
Widget wmaddfloatfield_(float* values, int* count, int* columns, int* max_length, float* min,
                        float* max, int* decimals, WMFloatCallback fn, void* client, int* update,
                        int* mask) {
    return WMAddFloatField(values, *count, *columns, *max_length, min, max, decimals, fn, client,
                           *update, *mask);
}
Widget wmaddcharfield_(char* buffer, int* length, int* columns, WMCallback fn, void* client,
                       int* update, int* mask) {
    cut_trailing(buffer, *length);
    return WMAddCharField(buffer, *length, *columns, fn, client, *update, *mask);
}
Widget wmaddtext_(char* buffer, int* length, int* mask) {
    return WMAddText(buffer, *length, *mask);
}

void wmdisplay_(void) {
    WMDisplay();
}
int wmdisplaysubmenu_(int* index) {
    return WMDisplaySubMenu(*index);
}
void wmforcenoresize_(Widget* shell) {
    WMForceNoResize(*shell);
}
void wmsync_(void) {
    WMSync();
}
void wmforceupdate_(void) {
    WMForceUpdate();
}
void wmprocessevent_(void) {
    WMProcessEvent();
}
int wmprocevent_(int* wait) {
    return WMProcEvent(*wait);
}
void wmappmainloop_(void) {
    WMAppMainLoop();
}

int wmconfirmerror_(const char* text) {
    return WMConfirmError("%s", text);
}
Widget wmshowwarning_(const char* text) {
    return WMShowWarning("%s", text);
}
int wmconfirm_(const char* text) {
    return WMConfirm("%s", text);
}
Widget wmshowinfo_(const char* text) {
    return WMShowInfo("%s", text);
}
int wmremoveinfo_(Widget* info) {
    return WMRemoveInfo(*info);
}
int wmpostinfo_(const char* text, int* seconds) {
    return WMPostInfo(text, *seconds);
}
int wmpromptstring_(const char* message, char* buffer, const char* initial) {
    return WMPromptString(message, buffer, initial);
}
int wmringbell_(int* volume, int* seconds) {
    return WMRingBell(*volume, *seconds);
}
void wmstophelpproc_(void) {
    WMStopHelpProc();
}

// The setting's value copied into the buffer and 1, or 0 when unset.
int wmgetenv_(const char* key, char* buffer) {
    return iwgetconfig_(key, buffer) ? 1 : 0;
}

}  // extern "C"
