// A test program that starts as much of Scanora3D as the experiment dialog
// needs (session settings, the program record from the system description,
// the keyword registry, the form library's top level) and shows the dialog.
// Tests drive it with xdotool and talk to it through two files of its
// control folder: "request" (an id line, then one command) and "reply"
// (the same id line, then the answer). Commands:
//   where <part>     root x, y, width and height of a visible widget
//   sensitive <part> 1 or 0
//   send <line>      runs a command line; the command status
//   config <key> <value>   sets a setting
//   state            key=value lines of the dialog's state and the run's
//                    planned pictures and disk space
//   answer <n>       queues the answer of the next question
//   shot <file>      writes an xwd dump of the dialog's window
//   editor <what>    the macro editor's "text" (editing text), "message"
//                    (message area), "shown" (editor and reference window
//                    viewable, "1 0"), "modified", "where <name>" (a
//                    viewable widget of that name path, as where),
//                    "item <command>" (a command list entry, as where;
//                    the list's keyboard cursor moves to it) or "items"
//                    (the command list's entries, one a line)
// A part is a dialog part name ("tool_start"), "label:<text>" (a widget
// showing that label), "text:<value>" (a text field holding that value) or
// "designtab:<n>" (the tab of design page n) or "rowbutton:<n>" (the
// add/remove button of channel row slot n).
//
// Usage: experiment_harness <control folder> [<system description>]

#include <X11/Intrinsic.h>
#include <X11/IntrinsicP.h>
#include <Xm/ComboBox.h>
#include <Xm/Label.h>
#include <Xm/List.h>
#include <Xm/Text.h>
#include <Xm/TextF.h>
#include <Xm/Xm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/ccd_record.h"
#include "core/image_files.h"
#include "core/keywords.h"
#include "app/program.h"
#include "controller_client/progress_graph.h"
#include "ct_platform/gear_widgets.h"
#include "experiment/experiment_dialog.h"
#include "experiment/run_control.h"
#include "experiment/standard_design.h"
#include "experiment/standard_designer.h"
#include "formkit/dialog_hook.h"
#include "experiment_dialog_internal.hpp"
#include "formkit/formkit.h"
#include "imwin/session.h"
#include "macro/macro_editor.h"
#include "macro/macro_program.h"
#include "macro/macro_run.h"
#include "core/macro_run_state.h"

namespace {

std::string control;
std::string data_folder;

void append(const std::string& name, const std::string& line) {
    std::ofstream(control + "/" + name, std::ios::app) << line << "\n";
}

// Recording handlers: the commands a test macro runs.
#define RECORDER(NAME)                                                                   \
    void NAME##_handler(void* args) {                                                    \
        append("record.log",                                                             \
               std::string(#NAME) + " " + (args ? static_cast<const char*>(args) : "")); \
    }
RECORDER(RECORD)
RECORDER(OPF)
RECORDER(CLF)
RECORDER(REMOTE)
RECORDER(LOCAL)
RECORDER(GETXYZ)
RECORDER(LMCMOVE)
RECORDER(IC)
RECORDER(UPDATESETTINGSGUI)
RECORDER(FOCUS)
RECORDER(SECTIONZ)
RECORDER(FIRST_Z)
RECORDER(NEXT_Z)
RECORDER(CCD)
RECORDER(SCANZWT)

// WRT stands for writing one section: it counts as a picture taken.
void WRT_handler(void* args) {
    append("record.log", std::string("WRT ") + (args ? static_cast<const char*>(args) : ""));
    vAddPicturesTaken(1);
}

// The core's ACTIVE and UPDATEMAC, as far as the dialog needs them.
void active_handler(void* args) {
    append("record.log", std::string("ACTIVE ") + (args ? static_cast<const char*>(args) : ""));
    std::string line = "SETRUNMACROGUISTATE";
    if (args) line += std::string(" ") + static_cast<const char*>(args);
    CCDSendCommand(line.c_str(), 1);
    *cmd_status = 1;
}
void updatemac_handler(void*) {
    append("record.log", "UPDATEMAC");
    WMUpdateGroup(experiment_dialog::kRunGroup);
    if (gcDefaultMacroFile && *gcDefaultMacroFile) iRunExperimentMacro(gcDefaultMacroFile);
    *cmd_status = 1;
}

void register_keywords() {
    static const char* const names[] = {
        "RECORD",  "OPF",      "WRT",       "CLF",    "REMOTE",
        "LOCAL",   "GETXYZ",   "LMCMOVE",   "IC",     "UPDATESETTINGSGUI",
        "FOCUS",   "SECTIONZ", "FIRST_Z",   "NEXT_Z", "CCD",
        "SCANZWT", "ACTIVE",   "UPDATEMAC", nullptr};
    static const KeywordHandler handlers[] = {RECORD_handler,  OPF_handler,
                                              WRT_handler,     CLF_handler,
                                              REMOTE_handler,  LOCAL_handler,
                                              GETXYZ_handler,  LMCMOVE_handler,
                                              IC_handler,      UPDATESETTINGSGUI_handler,
                                              FOCUS_handler,   SECTIONZ_handler,
                                              FIRST_Z_handler, NEXT_Z_handler,
                                              CCD_handler,     SCANZWT_handler,
                                              active_handler,  updatemac_handler};
    K3DRegisterStatusKeywords();
    K3DRegisterKeywords(ccdstruct, names, handlers);
}

const char* data_folder_source() {
    return data_folder.c_str();
}

std::string label_of(Widget w) {
    if (!XtIsSubclass(w, xmLabelWidgetClass)) return "";
    XmString s = nullptr;
    XtVaGetValues(w, XmNlabelString, &s, nullptr);
    char* text = nullptr;
    std::string out;
    if (s && XmStringGetLtoR(s, const_cast<char*>(XmFONTLIST_DEFAULT_TAG), &text) && text)
        out = text;
    if (text) XtFree(text);
    if (s) XmStringFree(s);
    return out;
}

bool viewable(Widget w) {
    if (!XtIsRealized(w) || !XtIsManaged(w)) return false;
    XWindowAttributes a{};
    return XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) && a.map_state == IsViewable;
}

// The first viewable widget under `root` that `match` accepts.
template <class Match>
Widget find_widget(Widget root, const Match& match) {
    // Gadgets have neither windows, children nor pop-ups.
    if (!root || !XtIsWidget(root)) return nullptr;
    if (viewable(root) && match(root)) return root;
    if (XtIsComposite(root)) {
        WidgetList children = nullptr;
        Cardinal count = 0;
        XtVaGetValues(root, XmNchildren, &children, XmNnumChildren, &count, nullptr);
        for (Cardinal i = 0; i < count; ++i)
            if (Widget w = find_widget(children[i], match)) return w;
    }
    for (Cardinal i = 0; i < root->core.num_popups; ++i)
        if (Widget w = find_widget(root->core.popup_list[i], match)) return w;
    return nullptr;
}

Widget design_tab_manager() {
    if (gsStandardDesign.iNumTabPages < 1 || !gsStandardDesign.pTabPages[0]) return nullptr;
    Widget manager = nullptr;
    int page = -1;
    if (!gear::TabManagerFindPage(static_cast<Widget>(gsStandardDesign.pTabPages[0]), &manager,
                                  &page))
        return nullptr;
    return manager;
}

Widget part(const std::string& name) {
    Widget shell = wExperimentDialogWidget("shell");
    if (name.rfind("label:", 0) == 0) {
        const std::string text = name.substr(6);
        return find_widget(shell, [&](Widget w) { return label_of(w) == text; });
    }
    if (name.rfind("text:", 0) == 0) {
        const std::string text = name.substr(5);
        return find_widget(shell, [&](Widget w) {
            if (!XmIsTextField(w)) return false;
            char* value = XmTextFieldGetString(w);
            const bool same = value && text == value;
            if (value) XtFree(value);
            return same;
        });
    }
    if (name.rfind("designtab:", 0) == 0) {
        Widget manager = design_tab_manager();
        const int page = std::atoi(name.c_str() + 10);
        if (!manager || page < 0 || page >= gear::TabManagerPageCount(manager)) return nullptr;
        return gear::TabManagerTab(manager, page);
    }
    if (name.rfind("rowbutton:", 0) == 0) {
        const int slot = std::atoi(name.c_str() + 10);
        if (slot < 0 || slot >= DESIGN_NUM_CHANNELS) return nullptr;
        return standard_designer::rows(DESIGN_IMAGING_ROWS)[slot].button;
    }
    return wExperimentDialogWidget(name.c_str());
}

std::string where(Widget w) {
    if (!w || !XtIsRealized(w)) return "none";
    Position x = 0, y = 0;
    XtTranslateCoords(w, 0, 0, &x, &y);
    Dimension width = 0, height = 0;
    XtVaGetValues(w, XmNwidth, &width, XmNheight, &height, nullptr);
    return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(width) + " " +
           std::to_string(height);
}

std::string state() {
    std::ostringstream out;
    Widget manager = design_tab_manager();
    out << "title=" << cGetExperimentDialogTitle() << "\n"
        << "modified=" << iIsDesignModified() << "\n"
        << "macro=" << (gcDefaultMacroFile ? gcDefaultMacroFile : "") << "\n"
        << "type=" << iGetExperimentType() << "\n"
        << "current=" << cGetCurrentExperimentText() << "\n"
        << "locked=" << iIsDesignSideLocked() << "\n"
        << "shown=" << iIsExperimentDialogShown() << "\n"
        << "main_page=" << iGetExperimentMainPage() << "\n"
        << "running=" << iGetMacroRunning() << "\n"
        << "pause=" << psMacroRunState()->pause_requested << psMacroRunState()->paused << "\n"
        << "command=" << cGetRunCurrentCommand() << "\n"
        << "images=" << cGetRunImagesText() << "\n"
        << "design_tabs=" << (manager ? gear::TabManagerPageCount(manager) : 0) << "\n"
        << "design_tab=" << (manager ? gear::TabManagerCurrentPage(manager) : -1) << "\n"
        << "name=" << gsStandardDesign.cExperimentName << "\n"
        << "taken=" << psMacroRunState()->pictures_taken << "\n"
        << "planned=" << psMacroRunState()->planned_pictures << "\n"
        << "disk_needed=" << dGetMacroDiskSpaceNeeded() << "\n"
        << "disk=" << cGetRunDiskSpaceText() << "\n"
        << "row2_shown=" << iChannelRowShown(DESIGN_IMAGING_ROWS, 1) << "\n"
        << "row1_button=" << iChannelRowButtonSensitive(DESIGN_IMAGING_ROWS, 0) << "\n"
        << "row1_label=" << cChannelRowButtonLabel(DESIGN_IMAGING_ROWS, 0) << "\n"
        << "row2_label=" << cChannelRowButtonLabel(DESIGN_IMAGING_ROWS, 1) << "\n"
        << "graph=" << iGetProgressGraphStatistic() << "\n";
    // The intensity-graph choice the Run page shows.
    if (Widget combo = wExperimentDialogWidget("intensity_combo")) {
        char* shown = XmTextFieldGetString(gear::ComboBoxText(combo));
        out << "graph_choice=" << (shown ? shown : "") << "\n";
        XtFree(shown);
    }
    // The time-lapse countdown (its newline as "|") and the run timer.
    std::string counter = cGetTimeLapseCounterText();
    for (char& c : counter)
        if (c == '\n') c = '|';
    Widget box = find_widget(wExperimentDialogWidget("shell"),
                             [](Widget w) { return std::strcmp(XtName(w), "CounterBox") == 0; });
    out << "counter=" << counter << "\n"
        << "counter_shown=" << (box ? 1 : 0) << "\n"
        << "times=" << cGetRunTimeText(0) << "|" << cGetRunTimeText(1) << "|" << cGetRunTimeText(2)
        << "|" << cGetRunTimeText(3) << "\n";
    return out.str();
}

std::string run(const std::string& line) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "where") return where(part(rest));
    if (word == "sensitive") {
        Widget w = part(rest);
        return w ? (XtIsSensitive(w) ? "1" : "0") : "none";
    }
    if (word == "send") {
        CCDSendCommand(rest.c_str(), 1);
        return std::to_string(*cmd_status);
    }
    if (word == "config") {
        const size_t at = rest.find(' ');
        IWSetConfig(rest.substr(0, at).c_str(),
                    at == std::string::npos ? "" : rest.substr(at + 1).c_str());
        return "ok";
    }
    if (word == "state") return state();
    if (word == "pick") {
        // "pick <part> <index>": the item chosen as a click in the list does.
        const size_t at = rest.rfind(' ');
        Widget combo = part(rest.substr(0, at));
        if (!combo || at == std::string::npos) return "none";
        Widget list = gear::ComboBoxList(combo);
        XEvent ev{};
        ev.xbutton.type = ButtonRelease;
        ev.xbutton.display = XtDisplay(list);
        ev.xbutton.window = XtWindow(list);
        XmComboBoxCallbackStruct cb{};
        cb.reason = XmCR_SELECT;
        cb.event = &ev;
        cb.item_position = std::atoi(rest.c_str() + at + 1);
        XtCallCallbacks(combo, XmNselectionCallback, &cb);
        return "ok";
    }
    if (word == "answer") {
        WMPushDialogAnswer(std::atoi(rest.c_str()));
        return "ok";
    }
    if (word == "editor") {
        Widget shell = wMacroEditorShell();
        if (!shell) return "none";
        auto text_of = [&](const char* name) {
            Widget w = XtNameToWidget(shell, name);
            char* value = w ? XmTextGetString(w) : nullptr;
            const std::string out = value ? value : "";
            if (value) XtFree(value);
            return out;
        };
        if (rest == "text") return text_of("*text_w");
        if (rest == "message") return text_of("*text_out");
        if (rest == "modified") return std::to_string(iMacroEditorModified());
        auto mapped = [](Widget w) {
            XWindowAttributes a{};
            return w && XtIsRealized(w) && XGetWindowAttributes(XtDisplay(w), XtWindow(w), &a) &&
                   a.map_state == IsViewable;
        };
        if (rest == "shown")
            return std::string(mapped(shell) ? "1" : "0") + " " +
                   (mapped(wReferenceMacroShell()) ? "1" : "0");
        if (rest.rfind("where ", 0) == 0) {
            // Only what can be clicked: a menu item while its menu is posted.
            Widget w = XtNameToWidget(shell, ("*" + rest.substr(6)).c_str());
            return w && viewable(w) ? where(w) : "none";
        }
        if (rest == "items") {
            Widget list = XtNameToWidget(shell, "*scroll");
            XmStringTable items = nullptr;
            int count = 0;
            if (list) XtVaGetValues(list, XmNitems, &items, XmNitemCount, &count, nullptr);
            std::string out;
            for (int i = 0; i < count; ++i) {
                char* name = static_cast<char*>(XmStringUnparse(
                    items[i], nullptr, XmCHARSET_TEXT, XmCHARSET_TEXT, nullptr, 0, XmOUTPUT_ALL));
                out += std::string(name ? name : "") + "\n";
                XtFree(name);
            }
            return out;
        }
        if (rest.rfind("item ", 0) == 0) {
            // The command list's entry of that name, scrolled into view and
            // under the keyboard cursor.
            Widget list = XtNameToWidget(shell, "*scroll");
            if (!list || !XtIsRealized(list)) return "none";
            XmString item = XmStringCreateLocalized(const_cast<char*>(rest.substr(5).c_str()));
            const int pos = XmListItemPos(list, item);
            XmStringFree(item);
            if (pos == 0) return "none";
            XmListSetPos(list, pos);
            XmListSetKbdItemPos(list, pos);
            Position x = 0, y = 0;
            Dimension width = 0, height = 0;
            if (!XmListPosToBounds(list, pos, &x, &y, &width, &height)) return "none";
            Position root_x = 0, root_y = 0;
            XtTranslateCoords(list, x, y, &root_x, &root_y);
            return std::to_string(root_x) + " " + std::to_string(root_y) + " " +
                   std::to_string(width) + " " + std::to_string(height);
        }
        return "unknown";
    }
    if (word == "shot") {
        Widget shell = wExperimentDialogWidget("shell");
        if (!shell || !XtIsRealized(shell)) return "none";
        XmUpdateDisplay(shell);
        XSync(XtDisplay(shell), False);
        const std::string command =
            "xwd -silent -id " + std::to_string(XtWindow(shell)) + " -out '" + rest + "'";
        return std::system(command.c_str()) == 0 ? "ok" : "failed";
    }
    return "unknown command";
}

void poll(XtPointer, XtIntervalId*) {
    const std::string request = control + "/request";
    std::ifstream in(request);
    if (in) {
        std::string id, line;
        std::getline(in, id);
        std::getline(in, line);
        in.close();
        unlink(request.c_str());
        const std::string answer = run(line);
        const std::string tmp = control + "/reply.tmp";
        std::ofstream(tmp) << id << "\n" << answer;
        rename(tmp.c_str(), (control + "/reply").c_str());
    }
    XtAppAddTimeOut(WMRetAppContext(), 50, poll, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: experiment_harness <control folder> [<system file>]\n");
        return 2;
    }
    control = argv[1];
    data_folder = control + "/data";
    mkdir(data_folder.c_str(), 0700);
    if (IWAttach() != 1) {
        std::fprintf(stderr, "experiment_harness: no session\n");
        return 1;
    }
    char file_name[256] = "";
    if (argc > 2)
        std::snprintf(file_name, sizeof file_name, "%s", argv[2]);
    else
        iGetActiveSystemFileName(file_name);
    CCDStruct* record = psLoadSystemDescription(file_name);
    if (!record) {
        std::fprintf(stderr, "experiment_harness: cannot read %s\n", file_name);
        return 1;
    }
    // No image is shown here: a run that showed them would end by waiting
    // for the image window it had, which the harness never opens.
    record->giDisplayImagesFlag = 0;
    iPublishProgramRecord(record);
    vSetMacroDataFolderSource(data_folder_source);
    // X errors are logged and passed over, as in the program.
    XSetErrorHandler(reinterpret_cast<XErrorHandler>(iXErrorHandler));
    if (!WMInit("K3DMain")) {
        std::fprintf(stderr, "experiment_harness: no display\n");
        return 1;
    }
    register_keywords();
    K3DShowExperimentDialog();
    append("harness.log", "shown");
    XtAppAddTimeOut(WMRetAppContext(), 50, poll, nullptr);
    WMAppMainLoop();
    return 0;
}
