// A Motif drag source for drop tests: a 100 x 100 label at (x, y) that
// starts a drag offering "STRING" with the given text when button 1 is
// pressed on it. Writes its X window id in decimal to `ready_file` once
// mapped, and appends to it what a drag driver waits for: "dragging\n" once
// a drag has started (the pointer grabbed), "site <status>\n" when a drop
// site's client tells that the pointer entered its site (status 3 for one
// that takes the drag), and "dropped <completion>\n" at the end of each drop
// (1 when the drop site took the drop). Runs until killed.
//
//   motif_drag_source <text> <x> <y> <ready_file>
#include <Xm/Display.h>
#include <Xm/DragDrop.h>
#include <Xm/Label.h>
#include <Xm/Xm.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string g_text, g_ready;
Atom g_string = None;

Boolean convert(Widget, Atom*, Atom* target, Atom* type, XtPointer* value, unsigned long* length,
                int* format) {
    if (*target != g_string) return False;
    char* copy = XtMalloc(Cardinal(g_text.size() + 1));
    std::memcpy(copy, g_text.c_str(), g_text.size() + 1);
    *type = g_string;
    *value = copy;
    *length = g_text.size();
    *format = 8;
    return True;
}

void note(const std::string& line) {
    if (FILE* f = std::fopen(g_ready.c_str(), "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

void drop_finished(Widget, XtPointer, XtPointer call) {
    auto* info = static_cast<XmDropFinishCallbackStruct*>(call);
    note("dropped " + std::to_string(int(info->completionStatus)));
}

void site_entered(Widget, XtPointer, XtPointer call) {
    auto* info = static_cast<XmDropSiteEnterCallbackStruct*>(call);
    note("site " + std::to_string(int(info->dropSiteStatus)));
}

void press(Widget w, XtPointer, XEvent* event, Boolean*) {
    if (event->xbutton.button != Button1) return;
    static Atom targets[1];
    targets[0] = g_string;
    static XtCallbackRec finished[] = {{drop_finished, nullptr}, {nullptr, nullptr}};
    static XtCallbackRec entered[] = {{site_entered, nullptr}, {nullptr, nullptr}};
    Arg args[6];
    XtSetArg(args[0], XmNexportTargets, targets);
    XtSetArg(args[1], XmNnumExportTargets, 1);
    XtSetArg(args[2], XmNdragOperations, XmDROP_COPY);
    XtSetArg(args[3], XmNconvertProc, convert);
    XtSetArg(args[4], XmNdropFinishCallback, finished);
    XtSetArg(args[5], XmNdropSiteEnterCallback, entered);
    if (XmDragStart(w, event, args, 6)) note("dragging");
}

void mapped(Widget w, XtPointer, XEvent* event, Boolean*) {
    if (event->type != MapNotify) return;
    if (FILE* f = std::fopen(g_ready.c_str(), "w")) {
        std::fprintf(f, "%lu\n", static_cast<unsigned long>(XtWindow(w)));
        std::fclose(f);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s text x y ready_file\n", argv[0]);
        return 2;
    }
    g_text = argv[1];
    g_ready = argv[4];
    XtAppContext app;
    int xt_argc = 1;
    Widget shell = XtVaOpenApplication(&app, "DragSource", nullptr, 0, &xt_argc, argv, nullptr,
                                       applicationShellWidgetClass, XmNx, std::atoi(argv[2]), XmNy,
                                       std::atoi(argv[3]), nullptr);
    g_string = XInternAtom(XtDisplay(shell), "STRING", False);
    // The preregister protocol holds a server grab for the whole drag, which
    // stops the fake input of a test driver; the dynamic one asks the drop
    // site's client as the pointer moves.
    XtVaSetValues(XmGetXmDisplay(XtDisplay(shell)), XmNdragInitiatorProtocolStyle, XmDRAG_DYNAMIC,
                  nullptr);
    Widget label = XtVaCreateManagedWidget("source", xmLabelWidgetClass, shell, XmNwidth, 100,
                                           XmNheight, 100, XmNrecomputeSize, False, nullptr);
    XtAddEventHandler(label, ButtonPressMask, False, press, nullptr);
    XtAddEventHandler(label, StructureNotifyMask, False, mapped, nullptr);
    XtRealizeWidget(shell);
    XtAppMainLoop(app);
    return 0;
}
