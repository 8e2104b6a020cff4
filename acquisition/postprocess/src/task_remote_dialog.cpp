// The "Remote Computation Options" dialog: folder maps, Grid Engine root and
// cell, and the queueing style, each change stored in the user settings.

#include <cstdio>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "postprocess/task_remote.h"
#include "task_internal.hpp"

namespace {

// Builds the dialog on first use and keeps it for later showings. The widgets are bound straight
// to the shared options struct, so an edit changes the live options, and the store callback then
// copies them to the user settings. Each showing reads the options again and refreshes the widgets
// before display.
Widget dialog = nullptr;
Widget procs_label = nullptr;
Widget procs_field = nullptr;
int procs_min = 1, procs_max = 24;
std::vector<Widget> fields;

char* styles[] = {const_cast<char*>("High Throughput"), const_cast<char*>("Multi Processor")};

// The options the fields are bound to; reading them again would take the
// numbers back from the settings before they are stored.
RemoteComputationOptions* opts = nullptr;

// Shared callback of the widgets, so one change writes the whole set. The local OTF and executable
// folders are not stored; psGetRemoteComputationOptions has no key for them either, so edits to
// them last only within the process.
void store(void*) {
    RemoteComputationOptions* o = opts;
    IWSetConfig("RCS_BIN_DIR", o->bin_dir_remote);
    IWSetConfig("RCS_OTF_DIR", o->otf_root_remote);
    IWSetConfig("RCS_DATA_ROOT_DIR_REMOTE", o->data_root_remote);
    IWSetConfig("RCS_DATA_ROOT_DIR_LOCAL", o->data_root_local);
    char number[16];
    std::snprintf(number, sizeof number, "%d", o->queue_style);
    IWSetConfig("RCS_MP_QUEUE_STYLE", number);
    std::snprintf(number, sizeof number, "%d", o->num_procs);
    IWSetConfig("RCS_MP_QUEUE_NUM_PROCS", number);
    IWSetConfig("RCS_SGE_ROOT", o->sge_root);
    IWSetConfig("RCS_SGE_CELL", o->sge_cell);
    IWSaveUserConfig();
    const int mp = o->queue_style == 1;
    WMSetSensitiveField(procs_label, mp);
    WMSetSensitiveField(procs_field, mp);
}

// The size 256 matches the field size that text_setting assumes. Widgets kept in the list are
// refreshed at each showing.
Widget text(char* field) {
    Widget w = WMAddCharField(field, 256, 20, store, nullptr, 0, 0);
    fields.push_back(w);
    return w;
}

void build() {
    RemoteComputationOptions* o = opts = psGetRemoteComputationOptions();
    dialog = WMInitDialogBox("Remote Computation Options", 1);
    if (!dialog) return;
    WMStartTable(6, 3, 0);
    WMAddBoldLabel("Grid Engine Root, Cell");
    text(o->sge_root);
    text(o->sge_cell);
    WMAddBoldLabel("Data folder root map (local, remote)");
    text(o->data_root_local);
    text(o->data_root_remote);
    WMAddBoldLabel("Deconvolution OTF folder root map (local, remote)");
    text(o->otf_root_local);
    text(o->otf_root_remote);
    WMAddBoldLabel("Executable folder root map (local, remote)");
    text(o->bin_dir_local);
    text(o->bin_dir_remote);
    WMAddBoldLabel("Queue processing style");
    // The menu index is the style itself: 0 is "High Throughput" and 1 is "Multi Processor".
    fields.push_back(WMAddOptionMenu(styles, 2, &o->queue_style, store, nullptr, 0, 0));
    WMAddBoldLabel(" ");
    procs_label = WMAddBoldLabel("# Processors for Multi Processor queueing");
    // The limits 1 and 24 agree with the clamp in psGetRemoteComputationOptions; change them
    // together.
    procs_field = WMAddIntField(&o->num_procs, 1, 4, 4, &procs_min, &procs_max, nullptr, store,
                                nullptr, 0, 0);
    fields.push_back(procs_field);
    WMAddBoldLabel(" ");
    WMEndTable();
    WMNewRow();
    WMAddDoneButton(
        nullptr, [](void*) { WMUndisplayDialogBox(dialog); }, nullptr, 0, 0);
}

}  // namespace

extern "C" void vShowRemoteComputationOptions(void) {
    if (!dialog) build();
    // A failed build leaves dialog null, so the next call tries again.
    if (!dialog) return;
    RemoteComputationOptions* o = psGetRemoteComputationOptions();
    // Reading the options may have changed or clamped the numbers behind the widgets, so they are
    // redrawn first.
    for (Widget w : fields) WMUpdateField(w);
    const int mp = o->queue_style == 1;
    WMSetSensitiveField(procs_label, mp);
    WMSetSensitiveField(procs_field, mp);
    WMDisplayDialogBox(dialog, 1);
}
