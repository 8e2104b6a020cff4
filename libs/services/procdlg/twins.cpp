// By-reference twins of the configuration and run calls.

#include "procdlg/procdlg.h"

extern "C" {

// The pointer goes through unchanged and no length goes with it, so the text has to mark its own
// end.
void ipsetmenutitle_(const char* text) {
    IPSetMenuTitle(text);
}
void ipsethelptag_(const char* text) {
    IPSetHelpTag(text);
}
void ipsetfilenamemodifier_(const char* text) {
    IPSetFilenameModifier(text);
}
// Numbers arrive as addresses and are dereferenced without a null check, so both pointers must
// point to an int.
void ipsetmenuloc_(int* x, int* y) {
    IPSetMenuLoc(*x, *y);
}
// Label and fn are passed on as they came, and only the int parameters are dereferenced. A caller
// in a language that passes by reference still hands over a procedure as its plain address, which
// fits fn.
void ipaddinput_(int* slot, const char* label, int* flag, int* autoFill, IPFunction fn,
                 int* argument) {
    IPAddInput(*slot, label, *flag, *autoFill, fn, *argument);
}
void ipaddoutput_(int* slot, const char* label, int* flag, int* autoFill, IPFunction fn,
                  int* argument) {
    IPAddOutput(*slot, label, *flag, *autoFill, fn, *argument);
}
void ipsetcustroutine_(int* code, IPFunction fn, int* argument) {
    IPSetCustRoutine(*code, fn, *argument);
}
void ipsetdischghandler_(int* slot, IPDisplayChangeFn fn, int* argument) {
    IPSetDisChgHandler(*slot, fn, *argument);
}
void ipsetdataptr_(int* slot, float* buffer) {
    IPSetDataPtr(*slot, buffer);
}
// Hands back the pointer itself, so the caller works on the buffer and not on a copy made here.
float* ipgetdataptr_(int* slot) {
    return IPGetDataPtr(*slot);
}
// Only wave is dereferenced. The 4 in the array type is not enforced by the compiler, so the
// caller must supply four floats.
void ipsetsclparam_(int* wave, const float scaling[4]) {
    IPSetSclParam(*wave, scaling);
}
void ipsetproctype_(int* type) {
    IPSetProcType(*type);
}
void ipsetincoreproc_(void) {
    IPSetIncoreProc();
}
void ipsetnoautoio_(void) {
    IPSetNoAutoIO();
}
void ipsetnoappend_(void) {
    IPSetNoAppend();
}
void ipsetautodoit_(int* flag) {
    IPSetAutoDoIt(*flag);
}
void ipsetquitcancel_(int* flag) {
    IPSetQuitCancel(*flag);
}
void ipsetnoresize_(int* flag) {
    IPSetNoresize(*flag);
}
void ipenablergb_(int* flag) {
    IPEnableRGB(*flag);
}
void ipenablestatusbar_(int* flag) {
    IPEnableStatusBar(*flag);
}
void ipenabledefaultoutput_(int* flag) {
    IPEnableDefaultOutput(*flag);
}
void ipenabledatatype_(int* flag) {
    IPEnableDataType(*flag);
}
void ipenabledosec_(void) {
    IPEnableDoSec();
}
// These three point to float, so a caller's double variables would be misread.
void ipsetfirstwavemmm_(float* min, float* max, float* mean) {
    IPSetFirstWaveMMM(*min, *max, *mean);
}
void ipsetusescratchinput_(int* flag) {
    IPSetUseScratchInput(*flag);
}
void ipcanaddheaderlabels_(int* flag) {
    IPCanAddHeaderLabels(*flag);
}
void ipsetmustmatchztoappend_(int* flag) {
    IPSetMustMatchZToAppend(*flag);
}
void ipcansupportpanelfiles_(int* flag) {
    IPCanSupportPanelFiles(*flag);
}
void ipsetdefoutputmode_(int* mode) {
    IPSetDefOutPutMode(*mode);
}
// No buffer size is passed on, so the caller must provide room for the whole name.
void ipgetfilename_(int* slot, char* buffer) {
    IPGetFilename(*slot, buffer);
}
void ipgetregioninfo_(int info[12], int waves[5]) {
    IPGetRegionInfo(info, waves);
}
// Needs room for 15 ints in info, where ipgetregioninfo_ needs 12; the compiler does not check
// either.
void ipgetregioninfo2_(int info[15], int waves[5]) {
    IPGetRegionInfo2(info, waves);
}
void ipgetregionwidgets_(Widget widgets[12]) {
    IPGetRegionWidgets(widgets);
}
void ipgetcurzwt_(int zwt[6]) {
    IPGetCurZWT(zwt);
}
void ipgetcurzwtp_(int zwtp[8]) {
    IPGetCurZWTP(zwtp);
}
void ipsetwindowcolors_(int* stream) {
    IPSetWindowColors(*stream);
}
void ippostinfo_(const char* text) {
    IPPostInfo(text);
}
void ipupdatestatusbar_(int* percentage) {
    IPUpdateStatusBar(*percentage);
}
int ipcheckinterrupt_(void) {
    return IPCheckInterrupt();
}

}  // extern "C"
