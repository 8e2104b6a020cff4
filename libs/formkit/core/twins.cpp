// By-reference twins: each dereferences its scalar arguments and calls the
// function of the same name. Fixed-length text buffers lose their trailing
// blanks and control characters first; message texts are shown as they stand.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/state.hpp"
#include "core/widgets.hpp"
#include "formkit/twins.h"
#include "imwin/session.h"

namespace {

// Cuts trailing blanks and control characters off a buffer of `length`
// bytes (in place); the buffer then ends at the cut.
void cut_trailing(char* buffer, int length) {
    // A null buffer or a length of zero or less is left untouched.
    if (!buffer || length <= 0) return;
    // strnlen stops at the first null byte or at length, so a buffer filled to the end without a
    // terminator is not read past its end.
    int n = int(strnlen(buffer, size_t(length)));
    while (n > 0 && (unsigned char)buffer[n - 1] <= ' ') n--;
    // With length 6 and "ab" followed by four blanks, n drops from 6 to 2 and byte 2 becomes the
    // terminator. When nothing was cut from a full buffer, n equals length and no byte is written,
    // since that byte would lie outside.
    if (n < length) buffer[n] = '\0';
}

}  // namespace

// ---- menus and lists ----
namespace {

// Splits "a~b~c" into its labels; false (with the message) unless there are
// `expected` of them.
bool split_labels(const char* text, int expected, std::vector<std::string>* out) {
    // Earlier contents are dropped, so after a failed split the vector holds just the labels of
    // this text.
    out->clear();
    // A null text is treated as an empty one, which still yields one empty label.
    std::string s = text ? text : "";
    size_t start = 0;
    // Each '~' separates two labels, so n of them give n + 1 labels. Empty ones are kept: "a~~b"
    // gives "a", "" and "b", and a trailing '~' adds an empty label at the end.
    for (;;) {
        size_t end = s.find('~', start);
        out->push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The count must match exactly, because the callers pass their own count on together with the
    // labels.
    if (int(out->size()) != expected) {
        std::printf(" PullDown Widget:label string format error\n");
        std::fflush(stdout);
        return false;
    }
    return true;
}

// Builds the null-terminated pointer array that the list functions take. The pointers refer to the
// strings' own storage, so labels must outlive the result and must not be changed or resized while
// it is in use.
std::vector<char*> pointers(std::vector<std::string>& labels) {
    std::vector<char*> p;
    for (auto& l : labels) p.push_back(l.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

extern "C" {

// Splits the text before creating anything and returns null when the number of labels is wrong.
// With pulldown_show_choice on, the text must hold exactly *count labels, otherwise one more: for
// a count of 3 that is "a~b~c" or "a~b~c~d".
Widget wmaddpulldown_(const char* labels, int* count, int* choice, WMCallback fn, void* client,
                      int* update, int* mask) {
    std::vector<std::string> l;
    if (!split_labels(labels, *count + (formkit::pulldown_show_choice() ? 0 : 1), &l))
        return nullptr;
    // Brings the list to *count + 1 entries in both modes. It must come before pointers, since
    // growing the vector can move the strings.
    if (formkit::pulldown_show_choice()) l.emplace_back("");
    std::vector<char*> p = pointers(l);
    return WMAddPulldown(p.data(), *count, choice, fn, client, *update, *mask);
}
// Checks the label count by the same rule as wmaddpulldown_, but adds no empty label when the
// choice is shown.
Widget wmaddoptionmenu_(const char* labels, int* count, int* choice, WMCallback fn, void* client,
                        int* update, int* mask) {
    std::vector<std::string> l;
    if (!split_labels(labels, *count + (formkit::pulldown_show_choice() ? 0 : 1), &l))
        return nullptr;
    std::vector<char*> p = pointers(l);
    return WMAddOptionMenu(p.data(), *count, choice, fn, client, *update, *mask);
}
Widget wmaddfunclist_(const char* labels, const char* help_topics, int* count, int* width,
                      int* height, int* choice, WMCallback fn, void* client, int* update) {
    std::vector<std::string> l, t;
    if (!split_labels(labels, *count, &l)) return nullptr;
    // Help topics are optional, but when given there must be one for each label; a mismatch in
    // either text creates no list.
    if (help_topics && !split_labels(help_topics, *count, &t)) return nullptr;
    std::vector<char*> pl = pointers(l), pt = pointers(t);
    // Without help topics t is empty and pt holds just the closing null, so a null pointer is
    // passed in place of that array.
    return WMAddFuncList(pl.data(), help_topics ? pt.data() : nullptr, *count, *width, *height,
                         choice, fn, client, *update);
}
// The third argument is accepted but not used: the update always passes null for the help topics.
// A label count that differs from *count returns -1 before the list is touched.
int wmupdatefunclist_(int* number, const char* labels, const char*, int* count, int* update) {
    std::vector<std::string> l;
    if (!split_labels(labels, *count, &l)) return -1;
    std::vector<char*> p = pointers(l);
    return WMUpdateFuncList(*number, p.data(), nullptr, *count, *update);
}
int wmsetpulldownshowchoice_(int* flag) {
    return WMSetPulldownShowChoice(*flag);
}
// The items arrive as a ready pointer array and are passed on as they are, without the '~'
// splitting used by the pulldown and function lists.
Widget wmaddscrolledlist_(char** items, int* count, int* visible_rows, int* width, int* single,
                          WMListCallback fn, void* client, WMListCallback default_fn, int* mask) {
    return WMAddScrolledList(items, *count, *visible_rows, *width, *single, fn, client, default_fn,
                             *mask);
}
// The text is trimmed in the caller's own buffer before the widget is made. line_limit goes on as
// a pointer, while the other numbers are read here.
Widget wmaddscrolledtext_(char* text, int* length, int* line_limit, int* visible_rows, int* mask) {
    cut_trailing(text, *length);
    return WMAddScrolledText(text, line_limit, *visible_rows, *mask);
}

}  // extern "C"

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
// The spelling is part of the exported C symbol, so correcting it would break callers that link to
// this name.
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
// Exported without the trailing underscore that its neighbours have; callers must use the symbol
// exactly so.
void wmsetmostrecentshell(Widget* shell) {
    WMSetMostRecentShell(*shell);
}
// As in the other twins that read their numbers here, the values are taken at the time of the
// call, so later changes to the caller's variables have no effect.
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
// The widget comes by reference too: the caller passes the address of its variable, which must not
// be null.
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
// Another symbol without the trailing underscore; adding one would change the name callers link
// to.
int wmsetsensitivefield(Widget* w, int* flag) {
    return WMSetSensitiveField(*w, *flag);
}
int wmpastewidget_(Widget* w) {
    return WMPasteWidget(*w);
}
int wmunpastewidget_(Widget* w) {
    return WMUnpasteWidget(*w);
}
// The exported name differs from WMRetLastButEvent, the function it calls, so a search for one
// does not find the other.
XEvent* wmeetlastbutevent_(void) {
    return WMRetLastButEvent();
}
int wmgetlastbutnum_(void) {
    return WMGetLastButNum();
}

void wmsetintfieldoffset_(int* offset) {
    WMSetIntFieldOffset(*offset);
}
// values, min, max and step are handed on as pointers, so WMAddIntField gets the caller's own
// variables; count, columns, max_length, update and mask are read once here.
Widget wmaddintfield_(int* values, int* count, int* columns, int* max_length, int* min, int* max,
                      int* step, WMCallback fn, void* client, int* update, int* mask) {
    return WMAddIntField(values, *count, *columns, *max_length, min, max, step, fn, client, *update,
                         *mask);
}
void wmsetfloatfieldoffset_(float* offset) {
    WMSetFloatFieldOffset(*offset);
}
// decimals is passed as a pointer along with min and max, in the place where wmaddintfield_ passes
// step.
Widget wmaddfloatfield_(float* values, int* count, int* columns, int* max_length, float* min,
                        float* max, int* decimals, WMFloatCallback fn, void* client, int* update,
                        int* mask) {
    return WMAddFloatField(values, *count, *columns, *max_length, min, max, decimals, fn, client,
                           *update, *mask);
}
Widget wmaddcharfield_(char* buffer, int* length, int* columns, WMCallback fn, void* client,
                       int* update, int* mask) {
    // The trimming comes first, so the field is created from text without the blank padding of a
    // fixed-length buffer. It changes the caller's buffer itself.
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

// The text is passed as an argument to "%s", not as the format, so a message such as "50% done" is
// shown unchanged. The same holds for the other confirm, warning and info twins.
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
// Takes the address of the variable that holds the widget returned by wmshowinfo_.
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

// ---- fields, buttons, cursors and windows ----

Widget wmaddtogglebutton_(const char* label, int* variable, WMCallback fn, void* client,
                          int* update, int* mask) {
    return WMAddToggleButton(label, variable, fn, client, *update, *mask);
}
Widget wmaddonoffstatus_(const char* label, int* variable, int* mask) {
    return WMAddOnOffStatus(label, variable, *mask);
}
void wmslidershowvalue_(int* flag) {
    WMSliderShowValue(*flag);
}
// The range, width, update and mask are read here, but variable stays a pointer into the caller's
// data. drag and drag_data are passed through untouched, next to the usual fn and client pair.
Widget wmaddhorslider_(const char* title, int* width, int* minimum, int* maximum, int* variable,
                       WMCallback fn, void* client, void (*drag)(void*, void*), void* drag_data,
                       int* update, int* mask) {
    return WMAddHorSlider(title, *width, *minimum, *maximum, variable, fn, client, drag, drag_data,
                          *update, *mask);
}
Widget wmaddstatusbar_(const char* title, int* width, int* maximum, int* variable, int* update,
                       int* mask) {
    return WMAddStatusBar(title, *width, *maximum, variable, *update, *mask);
}
Widget wmaddfuncbutton_(const char* label, WMCallback fn, void* client, int* update, int* mask) {
    return WMAddFuncButton(label, fn, client, *update, *mask);
}
Widget wmadddonebutton_(const char* label, WMCallback fn, void* client, int* update, int* mask) {
    return WMAddDoneButton(label, fn, client, *update, *mask);
}
Widget wmaddarrowbutton_(int* direction, WMCallback fn, void* client) {
    return WMAddArrowButton(*direction, fn, client);
}
Widget wmaddhelpbutton_(const char* topic) {
    return WMAddHelpButton(topic);
}
Widget wmaddinfobutton_(const char* text, void* data) {
    return WMAddInfoButton(text, data);
}
Widget wmaddboldlabel_(const char* text) {
    return WMAddBoldLabel(text);
}
Widget wmaddseparator_(void) {
    return WMAddSeparator();
}
// The two unused arguments may be null and then count as 0; width and height are read without a
// test and must point to values.
Widget wmaddmultilinetext_(const char* text, int* unused1, int* width, int* height, int* unused2) {
    return WMAddMultiLineText(text, unused1 ? *unused1 : 0, *width, *height,
                              unused2 ? *unused2 : 0);
}
Widget wmadddrawingarea_(int* width, int* height) {
    return WMAddDrawingArea(*width, *height);
}
// The class comes as the address of a WidgetClass variable, hence the dereference. args is already
// an array and passes straight through, with *count giving its number of entries.
Widget wmaddcustom_(const char* name, WidgetClass* widget_class, ArgList args, int* count) {
    return WMAddCustom(name, *widget_class, args, Cardinal(*count));
}
// Goes through "%s" as the message twins do, so percent signs in the new label text are not taken
// as conversions.
int wmchangetext_(Widget* label, const char* text) {
    return WMChangeText(*label, "%s", text);
}
Widget wmaddgetfile_(const char* label, char* directory, char* pattern, int* length, int* columns,
                     char* file, WMCallback fn, void* client, int* update, int* mask) {
    return WMAddGetFile(label, directory, pattern, *length, *columns, file, fn, client, *update,
                        *mask);
}
void wmsetgetfiletitle_(const char* title) {
    WMSetGetFileTitle(title);
}
void wmsetgetfileusecurrent_(int* flag) {
    WMSetGetFileUseCurrent(*flag);
}
void wmsetgetfilesrc_(const char* dir_key, const char* pat_key) {
    WMSetGetFileSrc(dir_key, pat_key);
}
Widget wmadddobutton_(int (*check)(void*, const char*), void* client, const char* program,
                      const char* arguments) {
    return WMAddDoButton(check, client, program, arguments);
}
void wminitchaincmd_(void) {
    WMInitChainCMD();
}
void wmstopchaincmd_(void) {
    WMStopChainCMD();
}
void wminstallwaitcursor_(Widget* w) {
    // Both cursor twins accept a null argument and pass a null widget on, where most twins require
    // a valid address.
    WMInstallWaitCursor(w ? *w : nullptr);
}
void wmresetcursor_(Widget* w) {
    WMResetCursor(w ? *w : nullptr);
}
int wmnotexecutable_(const char* program) {
    return WMNotExecutable(program);
}
void wmundisplaysubmenu_(int* index) {
    WMUndisplaySubMenu(*index);
}
int wmgetfile_(char* out, const char* directory, const char* pattern) {
    return WMGetFile(out, directory, pattern);
}

// ---- image-window events ----
int wmaddeventhandler_(int* stream, long* mask, WMImageEventFn fn, void* client) {
    // The mask is read as a long here, so the caller's variable must have that width, unlike the
    // int masks of the field twins.
    return WMAddEventHandler(*stream, *mask, fn, client);
}
int wmcanceleventhandler_(int* stream, long* mask) {
    return WMCancelEventHandler(*stream, *mask);
}
// The stream number is read at the call, while fn and client are passed on unchanged.
int wmprocdisplaychange_(int* stream, WMImageEventFn fn, void* client) {
    return WMProcDisplayChange(*stream, fn, client);
}
int wmcanceldisplaychange_(int* stream) {
    return WMCancelDisplayChange(*stream);
}
// There is no scalar to read: both arguments are already pointers and pass straight through.
int wmprocclientmessage_(WMClientMessageFn fn, void* client) {
    return WMProcClientMessage(fn, client);
}
int wmcancelclientmessage_(void) {
    return WMCancelClientMessage();
}
void wmenableimwinevent_(void) {
    WMEnableIMWINEvent();
}
void wmdisableimwinevent_(void) {
    WMDisableIMWINEvent();
}

}  // extern "C"
