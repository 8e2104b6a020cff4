// The drop site for image windows shared by the desktop programs.
#include "desktop_common/window_drop.hpp"

#include <Xm/DragDrop.h>
#include <Xm/Xm.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "formkit/formkit.h"
#include "imwin/imfile.h"
#include "imwin/window_interface.h"

namespace desktop_common {

namespace {

using FileCallback = void (*)(const std::string&);

// Callback of each registered widget, built on first use; drop() looks its widget up here.
std::map<Widget, FileCallback>& sites() {
    static std::map<Widget, FileCallback> s;
    return s;
}

// Runs when the dropped data arrives. The value is handed over to this function, which copies it
// and then frees it with XtFree.
void transfer(Widget w, XtPointer client, Atom*, Atom*, XtPointer value, unsigned long* length,
              int*) {
    if (!value) return;
    // The data comes with a length; the copy adds the terminator that atoi relies on later.
    std::string text(static_cast<char*>(value), length ? size_t(*length) : 0);
    XtFree(static_cast<char*>(value));
    (void)w;
    // drop() put the widget's callback into the client data, so no second lookup is needed.
    auto on_file = reinterpret_cast<FileCallback>(client);
    std::string file;
    if (FileOfDroppedWindow(text.c_str(), &file) && on_file) on_file(file);
}

void drop(Widget w, XtPointer, XtPointer call) {
    auto* info = static_cast<XmDropProcCallbackStruct*>(call);
    Atom string_atom = XInternAtom(XtDisplay(w), "STRING", False);
    Atom* offered = nullptr;
    Cardinal count = 0;
    XtVaGetValues(info->dragContext, XmNexportTargets, &offered, XmNnumExportTargets, &count,
                  nullptr);
    bool takes = false;
    for (Cardinal i = 0; i < count; ++i) takes |= offered[i] == string_atom;
    auto found = sites().find(w);
    Arg args[3];
    // A refused drop still has to be answered: failure with zero transfers tells Motif to end the
    // drag.
    if (!takes || found == sites().end()) {
        XtSetArg(args[0], XmNtransferStatus, XmTRANSFER_FAILURE);
        XtSetArg(args[1], XmNnumDropTransfers, 0);
        XmDropTransferStart(info->dragContext, args, 2);
        return;
    }
    // Static, because the transfer completes after this function has returned; the next drop fills
    // it anew.
    static XmDropTransferEntryRec entry;
    entry.target = string_atom;
    entry.client_data = reinterpret_cast<XtPointer>(found->second);
    XtSetArg(args[0], XmNdropTransfers, &entry);
    XtSetArg(args[1], XmNnumDropTransfers, 1);
    XtSetArg(args[2], XmNtransferProc, transfer);
    XmDropTransferStart(info->dragContext, args, 3);
}

}  // namespace

bool SavedFileOfWindow(int window, std::string* file) {
    const int stream = 1;
    // Starts empty, so that a window without a file name fails the name[0] test.
    char name[4096] = "";
    bool opened = IMOpen(stream, std::to_string(window).c_str(), "ro") == 0;
    if (opened) IWRtFilename(stream, 0, name);
    std::string unsaved = "WIN" + std::to_string(window);
    bool valid =
        opened && name[0] && !std::strstr(name, unsaved.c_str()) && access(name, R_OK) == 0;
    // Closed whether or not the name was valid, which leaves stream 1 free for the next call.
    if (opened) IMClose(stream);
    if (valid && file) *file = name;
    return valid;
}

bool FileOfDroppedWindow(const char* text, std::string* file) {
    // atoi also gives 0 for text that does not start with a number, so such text is ignored
    // silently like a real 0.
    int window = text ? std::atoi(text) : 0;
    if (window == 0) return false;
    if (SavedFileOfWindow(window, file)) return true;
    WMShowWarning("Input window is invalid. \n\nYou must be viewing a locally-saved\nimage file.");
    return false;
}

void RegisterWindowDrops(Widget w, void (*on_file)(const std::string& file)) {
    // Registering a widget again replaces its callback. The entry is made before the drop site
    // exists, so drop() can find it from the first drop on.
    sites()[w] = on_file;
    static Atom targets[1];
    targets[0] = XInternAtom(XtDisplay(w), "STRING", False);
    Arg args[4];
    XtSetArg(args[0], XmNimportTargets, targets);
    XtSetArg(args[1], XmNnumImportTargets, 1);
    // All three operations are accepted, as drop() treats them alike: it only reads a window
    // number.
    XtSetArg(args[2], XmNdropSiteOperations, XmDROP_COPY | XmDROP_MOVE | XmDROP_LINK);
    XtSetArg(args[3], XmNdropProc, drop);
    XmDropSiteRegister(w, args, 4);
}

}  // namespace desktop_common
