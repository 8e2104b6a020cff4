#pragma once
// By-reference twins of the form library's functions: every scalar argument
// by address. Fixed-length text buffers of wmaddcharfield_ lose trailing
// blanks and control characters; message texts are shown as they stand.
#include "formkit/formkit.h"

#ifdef __cplusplus
extern "C" {
#endif

Widget wminit_(const char* name);
void wminitapp_(void);
int wminitsubmenu_(const char* name);
Widget wmgetshellwidget_(const char* name);
void wmsetrecourceclassname_(const char* name);
void wmsetshellresize_(int* flag);
XtAppContext wmretappcontext_(void);
Widget wmrtsubmenushell_(int* index);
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
Widget wmaddintfield_(int* values, int* count, int* columns, int* max_length, int* min, int* max,
                      int* step, WMCallback fn, void* client, int* update, int* mask);
void wmsetfloatfieldoffset_(float* offset);
Widget wmaddfloatfield_(float* values, int* count, int* columns, int* max_length, float* min,
                        float* max, int* decimals, WMFloatCallback fn, void* client, int* update,
                        int* mask);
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
int wmconfirmerror_(const char* text);
Widget wmshowwarning_(const char* text);
int wmconfirm_(const char* text);
Widget wmshowinfo_(const char* text);
int wmremoveinfo_(Widget* info);
int wmpostinfo_(const char* text, int* seconds);
int wmpromptstring_(const char* message, char* buffer, const char* initial);
int wmringbell_(int* volume, int* seconds);
void wmstophelpproc_(void);
int wmgetenv_(const char* key, char* buffer);

#ifdef __cplusplus
}
#endif
