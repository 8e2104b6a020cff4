// The settings dialog's Files tab.

#include "settings_internal.hpp"

namespace settings {

// Picks the config key by asking the config on every call instead of caching it, so a change made
// by temporary_cb counts from the next check onward. With K3D_CAN_OVERRIDE_DATA_DIR set the key is
// K3D_DATA, otherwise LV_DATA.
const char* data_key() {
    int override = 0;
    IWGetConfigBoolean2("K3D_CAN_OVERRIDE_DATA_DIR", &override, 0);
    return override ? "K3D_DATA" : "LV_DATA";
}

// Undoes a rejected entry by copying the stored value back over what was typed and redrawing the
// Files group. A key with no value gives an empty field. The field must be a buffer of at least
// kFolderSize bytes.
void restore_field(char* field, const char* key) {
    const char* value = IWGetConfig(key);
    std::snprintf(field, kFolderSize, "%s", value ? value : "");
    WMUpdateGroup(kFilesGroup);
}

// The checks of a typed or chosen folder; true when it was stored.
// `macro`: the macro folder's variant (a created folder is taken at once,
// No leaves the field as typed).
bool check_folder(char* field, const char* key, bool macro) {
    // An unchanged folder ends here, before any disk access or message. A missing key counts as
    // empty text, so an empty field with nothing stored is also unchanged. A false result
    // therefore means that nothing was stored, not that an error occurred.
    const char* stored = IWGetConfig(key);
    if (std::strcmp(field, stored ? stored : "") == 0) return false;
    const int chars = iCheckFileNameChars(field);
    // Codes 1 to 3 reject the name, and 3 does so without a message here. Any other code goes on
    // to the folder checks.
    if (chars == 1 || chars == 2 || chars == 3) {
        if (chars != 3) WMConfirmError("Folder Name cannot contain spaces or strange characters");
        restore_field(field, key);
        return false;
    }
    // The checks, the messages and the final store all use this copy, so they concern the same
    // text whatever happens to the field meanwhile.
    const std::string path = field;
    struct stat st;
    bool created = false;
    if (stat(path.c_str(), &st) != 0) {
        // Only ENOENT means that the folder is missing and may be offered for creation. Other
        // errors, such as a parent that can't be searched, don't tell whether it exists, so the
        // entry is rejected.
        if (errno != ENOENT) {
            WMConfirmError("Couldn't get information about folder %s", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (!WMConfirm("Folder doesn't exist. Create it?")) {
            if (!macro) restore_field(field, key);
            return false;
        }
        // mkdir makes just the last part of the path, so a missing parent folder fails here too.
        // The process umask may take bits away from 0755.
        if (mkdir(path.c_str(), 0755) != 0) {
            WMConfirmError(
                "Could not create folder %s\n\nIt is likely that you don't have permission\nin "
                "this folder's parent folder.",
                path.c_str());
            restore_field(field, key);
            return false;
        }
        created = true;
    }
    // A macro folder that was just created skips this block. A data folder that was just created
    // needs the second stat, because the first one failed and left st without a result for the
    // S_ISDIR test.
    if (!(created && macro)) {
        if (stat(path.c_str(), &st) != 0) {
            WMConfirmError("Couldn't get information about folder %s", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (!S_ISDIR(st.st_mode)) {
            WMConfirmError("%s is not a directory", path.c_str());
            restore_field(field, key);
            return false;
        }
        if (TalvanCheckDirectoryPermissions(path.c_str()) != 0) {
            WMConfirmError(
                "You do not have appropriate permissions\nto use folder\n%s\n\nYou need Read, "
                "Write, and Execute permissions",
                path.c_str());
            restore_field(field, key);
            return false;
        }
    }
    // Reached only when no check has rejected the folder. The value has to be set before the save,
    // or the saved config would miss it.
    IWSetConfig(key, path.c_str());
    IWSaveUserConfig();
    return true;
}

void data_folder_cb(void*) {
    check_folder(S().data_folder, data_key(), false);
}

void macro_folder_cb(void*) {
    check_folder(S().macro_folder, "LV_MACRO", true);
}

// Copies the picked folder into the same field that typing fills and then runs that field's
// callback, so a picked folder goes through check_folder like a typed one. Any result of
// WMGetFolder other than 1 leaves the field as it was.
void choose_folder(char* field, bool macro) {
    char chosen[kFolderSize * 4] = "";
    if (WMGetFolder(chosen, field) != 1) return;
    // Tested before the field is overwritten, so a refused macro folder needs no restore. A data
    // folder gets its name test later, in check_folder.
    if (macro && iCheckFileNameChars(chosen) != 0) {
        WMConfirmError("Folder Name cannot contain spaces or strange characters");
        return;
    }
    std::snprintf(field, kFolderSize, "%s", chosen);
    WMUpdateGroup(kFilesGroup);
    if (macro)
        macro_folder_cb(nullptr);
    else
        data_folder_cb(nullptr);
}

// Stores the flag together with the folder, under the key that data_key() picks for the new flag.
// The field and the stored value then agree, and check_folder sees no change until the user edits
// the folder.
void temporary_cb(void*) {
    Settings& s = S();
    IWSetConfigBoolean("K3D_CAN_OVERRIDE_DATA_DIR", s.temporary);
    IWSetConfig(s.temporary ? "K3D_DATA" : "LV_DATA", s.data_folder);
    IWSaveUserConfig();
}

// The global is set first and the next file name is applied last, so the new setting is already in
// place when the name is worked out.
void auto_version_cb(void*) {
    giAutoVersionNames = S().auto_version;
    IWSetConfigBoolean("K3D_AUTO_VERSION_NAMES", S().auto_version);
    IWSaveUserConfig();
    vApplyNextImageFileName();
}

// Refuses the option when a pixel may not fit a signed 16-bit number. A 14-bit camera reaches
// 16383, below the limit of 32767, while a 16-bit one reaches 65535. With no current camera the
// toggle is accepted.
void signed16_cb(void*) {
    Settings& s = S();
    CamInfo* cam = current_camera();
    if (s.signed16 && cam && cam->bits_per_pixel > 15) {
        WMShowWarning("You cannot use 2-byte Signed Integers\nwith a true 16-bit CCD camera");
        s.signed16 = 0;
        // The toggle shows the refused state until it is redrawn from s.signed16. The config write
        // below also runs after a refusal and then stores 0.
        if (Widget w = wSettingsDialogWidget("Convert to 2 byte signed integer")) WMUpdateField(w);
    }
    IWSetConfigBoolean("K3D_SAVE_SIGNED_16BIT", s.signed16);
}

// The page number is taken from page_count, so it depends on how many tabs were built before this
// one. The names given to remember() are lookup keys: signed16_cb finds its toggle by the exact
// text used here.
void build_files() {
    Settings& s = S();
    s.page[SETTINGS_TAB_FILES] = s.page_count++;
    remember("Files", WMStartTabPage("Files"));
    // Two rows of two cells, filled in the order of creation: button, field, button, field.
    // Another widget in between would shift the rest.
    WMStartTable(2, 2, 0);
    // The lambda captures nothing, which lets it convert to a plain function pointer; it reaches
    // the dialog's state through S().
    remember(
        "Data folder:button",
        WMAddFuncButton(
            "Data folder", [](void*) { choose_folder(S().data_folder, false); }, nullptr, 0, 0));
    WMAddToolTip("Current destination folder (directory)\nfor image files");
    // The widget edits s.data_folder in place. Its group is kFilesGroup, the one that
    // restore_field and choose_folder redraw after changing the text from code.
    Widget data =
        WMAddCharField(s.data_folder, kFolderSize, 20, data_folder_cb, nullptr, 0, kFilesGroup);
    WMDropSiteRegister(data);
    remember("Data folder", data);
    remember("Experiment macros folder:button",
             WMAddFuncButton(
                 "Experiment macros folder", [](void*) { choose_folder(S().macro_folder, true); },
                 nullptr, 0, 0));
    WMAddToolTip("Folder (directory) where experiment\nmacro files are stored");
    Widget macro =
        WMAddCharField(s.macro_folder, kFolderSize, 20, macro_folder_cb, nullptr, 0, kFilesGroup);
    WMDropSiteRegister(macro);
    remember("Experiment macros folder", macro);
    WMEndTable();
    WMNewRow();
    remember("Data folder is temporary", WMAddToggleButton("Data folder is temporary", &s.temporary,
                                                           temporary_cb, nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, the Data folder assignment\nmade here only lasts for this Scanora3D\n"
        "session. It will then revert to the Celestor\nData Directory specified in User "
        "Parameters");
    WMNewRow();
    remember("Auto-increment file names",
             WMAddToggleButton("Auto-increment file names", &s.auto_version, auto_version_cb,
                               nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, Scanora3D will maintain\nimage file names for you by\nincrementing a "
        "version number");
    WMNewRow();
    remember("Convert to 2 byte signed integer",
             WMAddToggleButton("Convert to 2 byte signed integer", &s.signed16, signed16_cb,
                               nullptr, 0, kFilesGroup));
    WMAddToolTip(
        "If toggled On, Scanora3D always save images\nas signed 16-bit (the pre - 3.5.0 "
        "default).\nThis may help compatibility with older software.\nNOTE: This cannot be On "
        "for EMCCD cameras.");
    WMNewRow();
    WMEndTabPage();
}

}  // namespace settings
