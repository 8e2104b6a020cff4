// The connection panel with its watch, the log-in dialog, the direct log-in,
// log-out and the connection check.

#include <string.h>

#include <Xm/TextF.h>
#include <Xm/Xm.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "internal.hpp"

namespace vaultex_utils {
namespace {

constexpr const char* kConnectText = ">>> Connect to the Database";
constexpr const char* kDisconnectText = "<<< Disconnect from the Database";
constexpr const char* kAttachFailed = "Could not attach to VAULTEX_Connector";
constexpr const char* kConnectFailed = "Failed to connect to the database";

// The connection state the watch remembers (process-wide).
int g_remembered = 0;

enum class Outcome { kNone, kConnected, kCancelled, kFailed };

// The open log-in dialog.
struct LoginDialog {
    VAULTEXUtilsContext* context = nullptr;
    Widget form = nullptr;
    Widget host = nullptr, user = nullptr, credential = nullptr;
    char hostText[VAULTEX_UTILS_NAME_LEN] = "";
    char userText[VAULTEX_UTILS_NAME_LEN] = "";
    char credentialText[VAULTEX_UTILS_NAME_LEN] = "";
    Outcome outcome = Outcome::kNone;
};
LoginDialog* g_dialog = nullptr;

bool attach() {
    return VAULTEX_AccessAttachToSession() == 0;
}

std::string field_text(Widget w) {
    char* raw = w ? XmTextFieldGetString(w) : nullptr;
    std::string t = raw ? raw : "";
    XtFree(raw);
    size_t a = t.find_first_not_of(" \t"), b = t.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

// Takes the session's host and user; the context keeps its own credential.
void take_session(VAULTEXUtilsContext* c) {
    std::string host, user;
    session_connected(&host, &user);
    copy_field(c->host, host.c_str());
    copy_field(c->user, user.c_str());
}

void select_session_keys(VAULTEXUtilsContext* c) {
    static const char* keys[4] = {"^VAULTEX_CURRENT_PROJECT", "^VAULTEX_CURRENT_DATASET",
                                  "^VAULTEX_CURRENT_CAT_GROUP", "^VAULTEX_CURRENT_CATEGORY"};
    using Select = int (*)(VAULTEX_AccessContext*, const char*);
    static const Select select[4] = {VAULTEX_AccessSelectProject, VAULTEX_AccessSelectDataset,
                                     VAULTEX_AccessSelectCategoryGroup,
                                     VAULTEX_AccessSelectCategory};
    for (int k = 0; k < 4; ++k) {
        const char* v = IWGetConfig(keys[k]);
        if (!v) continue;
        std::string name = v;
        select[k](c->accessContext, VAULTEXIsDummyString(name.c_str()) ? nullptr : name.c_str());
    }
}

// A destination panel's refresh after a change of the connection, made on
// a later run of the watch once the session-wide lock is free, so that the
// interface thread never waits for the lock.
struct PendingRefresh {
    bool connected = false;
    std::chrono::steady_clock::time_point deadline;
};
std::map<VAULTEXUtilsContext*, PendingRefresh> g_pending;

constexpr std::chrono::seconds kLockPatience{20};

// Refreshes and enables or disables the panel when the lock is free; false
// while it is still held.
bool refresh_when_free(VAULTEXUtilsContext* c, bool connected) {
    if (VAULTEX_AccessTestLock() != 0) return false;
    if (connected) WMInstallWaitCursor(nullptr);
    refresh_all_entries(c);
    if (connected)
        VAULTEXEnableFileSpecPanel(c);
    else
        VAULTEXDisableFileSpecPanel(c);
    if (connected) WMResetCursor(nullptr);
    return true;
}

void connection_watch(XtPointer client, XtIntervalId*) {
    auto* c = static_cast<VAULTEXUtilsContext*>(client);
    c->connectionWatch = 0;
    int connected = session_connected() ? 1 : 0;
    ensure_access(c);
    if (c->connectionButton && connected != g_remembered) {
        set_connection_button(c, connected != 0);
        g_pending.erase(c);
        if (c->destinationPanel) {
            c->connected = connected;
            if (connected) select_session_keys(c);
            g_pending[c] =
                PendingRefresh{connected != 0, std::chrono::steady_clock::now() + kLockPatience};
        }
        g_remembered = connected;
    }
    if (auto p = g_pending.find(c); p != g_pending.end()) {
        if (!c->destinationPanel || refresh_when_free(c, p->second.connected) ||
            std::chrono::steady_clock::now() >= p->second.deadline)
            g_pending.erase(c);
    }
    c->connectionWatch = XtAppAddTimeOut(WMRetAppContext(), 100, connection_watch, c);
}

void panel_destroyed(Widget, XtPointer client, XtPointer) {
    auto* c = static_cast<VAULTEXUtilsContext*>(client);
    if (!context_alive(c)) return;
    if (c->connectionWatch) XtRemoveTimeOut(c->connectionWatch);
    c->connectionWatch = 0;
    c->connectionButton = nullptr;
    g_pending.erase(c);
}

void button_pressed(void* client) {
    auto* c = static_cast<VAULTEXUtilsContext*>(client);
    if (context_alive(c)) connect_action(c);
}

void dialog_connect(void* client) {
    auto* d = static_cast<LoginDialog*>(client);
    VAULTEXUtilsContext* c = d->context;
    if (c->connected) {
        d->outcome = Outcome::kConnected;
        return;
    }
    // The credential field keeps its text until it loses the focus.
    XmTextVerifyCallbackStruct leave{};
    leave.reason = XmCR_LOSING_FOCUS;
    if (d->credential) XtCallCallbacks(d->credential, XmNlosingFocusCallback, &leave);
    if (!ensure_access(c) || !attach()) {
        WMShowWarning("%s", kAttachFailed);
        d->outcome = Outcome::kFailed;
        return;
    }
    if (session_connected()) {
        take_session(c);
    } else {
        std::string host = field_text(d->host), user = field_text(d->user);
        if (host.empty() || user.empty()) {
            WMShowWarning(
                "You must provide a Database Host Name\nand Username to access the database.");
            return;
        }
        if (VAULTEX_AccessConnect(c->accessContext, host.c_str(), user.c_str(),
                                  d->credentialText) != 0) {
            warn_with_details(kConnectFailed);
            c->connected = 0;
            return;
        }
        copy_field(c->host, host.c_str());
        copy_field(c->user, user.c_str());
        copy_field(c->credential, d->credentialText);
    }
    c->connected = 1;
    save_host_and_user(c->host, c->user);
    d->outcome = Outcome::kConnected;
}

void dialog_cancel(void* client) {
    static_cast<LoginDialog*>(client)->outcome = Outcome::kCancelled;
}

int run_login_dialog(VAULTEXUtilsContext* c) {
    LoginDialog d;
    d.context = c;
    copy_field(d.hostText, c->host);
    copy_field(d.userText, c->user);
    g_dialog = &d;
    d.form = WMInitDialogBox("Connect to WDS Database", 1);
    if (!d.form) {
        g_dialog = nullptr;
        return -1;
    }
    WMStartForm(1, "Database Connection");
    WMStartTable(2, 2, 0);
    WMAddBoldLabel("Database Host Name");
    d.host = WMAddCharField(d.hostText, VAULTEX_UTILS_NAME_LEN, 20, nullptr, nullptr, 0, 0);
    WMAddToolTip("WDS Database Server's Host Name");
    WMAddBoldLabel("User / Password");
    Widget pair = WMStartForm(0, nullptr);
    d.user = WMAddCharField(d.userText, VAULTEX_UTILS_NAME_LEN, 10, nullptr, nullptr, 0, 0);
    WMAddToolTip("Database Username and Password");
    d.credential =
        WMAddPasswordField(d.credentialText, VAULTEX_UTILS_NAME_LEN, 10, dialog_connect, &d, 0, 0);
    WMEndForm();
    if (pair && d.user) {
        Dimension h = 0;
        XtVaGetValues(d.user, XmNheight, &h, nullptr);
        if (h) XtVaSetValues(pair, XmNheight, h, nullptr);
    }
    WMEndTable();
    WMEndForm();
    WMAddSeparator();
    WMAddFuncButton("Connect", dialog_connect, &d, 0, 0);
    WMAddToolTip("Connect to the WDS Database");
    WMAddDoneButton("Cancel", dialog_cancel, &d, 0, 0);
    WMDisplayDialogBox(d.form, 1);
    Widget focus = !d.hostText[0] ? d.host : !d.userText[0] ? d.user : d.credential;
    if (focus) XmProcessTraversal(focus, XmTRAVERSE_CURRENT);
    while (d.outcome == Outcome::kNone) WMProcEvent(1);
    Widget shell = XtParent(d.form);
    WMAbandonDialog(d.form);
    if (shell) XtDestroyWidget(shell);
    explicit_bzero(d.credentialText, sizeof d.credentialText);
    g_dialog = nullptr;
    switch (d.outcome) {
        case Outcome::kConnected:
            return 0;
        case Outcome::kCancelled:
            return 1;
        default:
            return -1;
    }
}

}  // namespace

void watch_remember(int connected) {
    g_remembered = connected;
}

void set_connection_button(VAULTEXUtilsContext* c, bool connected) {
    if (c->connectionButton)
        WMChangeText(c->connectionButton, connected ? kDisconnectText : kConnectText);
}

void save_host_and_user(const char* host, const char* user) {
    IWSetConfig("CT_VAULTEX_HOST", host);
    IWSetConfig("CT_VAULTEX_USER", user);
    IWSaveUserConfig();
}

void warn_with_details(const char* text) {
    std::string details = last_error();
    // Under the dialog hook the warning is NULL and its details are recorded.
    Widget w = WMShowWarning("%s", text);
    WMAddWarningDetailsMessage(w, "%s", details.c_str());
}

void connect_action(VAULTEXUtilsContext* c) {
    if (VAULTEX_AccessTestLock() != 0) {
        WMShowWarning("%s", kBusy);
        return;
    }
    if (session_connected()) {
        if (VAULTEXUtilsLogin(c) == 0) {
            set_connection_button(c, false);
            if (c->destinationPanel) {
                refresh_all_entries(c);
                VAULTEXDisableFileSpecPanel(c);
            }
        }
        return;
    }
    if (VAULTEXUtilsLogin(c) == 0) {
        set_connection_button(c, true);
        if (c->destinationPanel) {
            refresh_all_entries(c);
            VAULTEXEnableFileSpecPanel(c);
        }
    }
}

}  // namespace vaultex_utils

using namespace vaultex_utils;

extern "C" {

Widget VAULTEXUtilsAddConnectionPanel(VAULTEXUtilsContext* c, int left, int right, int top,
                                      int bottom) {
    if (!c) return nullptr;
    bool offset = left >= 0 && right >= 0 && top >= 0 && bottom >= 0;
    if (offset) WMSetOffset(left, right, top, bottom);
    Widget form = WMStartForm(1, "WDS Database Connection");
    c->connectionButton =
        WMAddFuncButton(g_remembered ? kDisconnectText : kConnectText, button_pressed, c, 0, 0);
    WMAddToolTip("Connect to or Disconnect from the Database");
    WMEndForm();
    if (offset) WMSetOffset(0, 0, 0, 0);
    if (form) XtAddCallback(form, XmNdestroyCallback, panel_destroyed, c);
    if (c->connectionWatch) XtRemoveTimeOut(c->connectionWatch);
    g_pending.erase(c);  // a context freed at this address left no refresh behind
    c->connectionWatch = XtAppAddTimeOut(WMRetAppContext(), 100, connection_watch, c);
    return form;
}

int VAULTEXUtilsLogin(VAULTEXUtilsContext* c) {
    if (!c) return -1;
    if (!c->accessContext) {
        if (!ensure_access(c)) return -1;
        if (!attach()) {
            WMShowWarning("%s", kAttachFailed);
            return -1;
        }
        c->connected = session_connected() ? 1 : 0;
    }
    if (session_connected()) {
        int rc = VAULTEX_AccessDisconnect(c->accessContext);
        explicit_bzero(c->credential, sizeof c->credential);
        c->connected = 0;
        if (rc == 0) {
            VAULTEX_AccessFreeContext(c->accessContext);
            c->accessContext = nullptr;
            return 0;
        }
        warn_with_details("Failed to disconnect from the database");
        return -1;
    }
    c->connected = 0;
    return run_login_dialog(c);
}

int VAULTEXUtilsLoginDirect(VAULTEXUtilsContext* c, const char* host, const char* user,
                            const char* credential) {
    if (!c || !c->accessContext) {
        Widget w = WMShowWarning("%s", kConnectFailed);
        WMAddWarningDetailsMessage(w, "%s",
                                   !c ? "VAULTEXUtilsLoginDirect: Null Context"
                                      : "VAULTEXUtilsLoginDirect: the context is not attached to "
                                        "the session's VAULTEX_Connector yet.");
        if (c) c->connected = 0;
        return -1;
    }
    if (session_connected()) VAULTEX_AccessDisconnect(c->accessContext);
    int rc = VAULTEX_AccessConnect(c->accessContext, host, user, credential);
    if (rc != 0) {
        warn_with_details(kConnectFailed);
        c->connected = 0;
        return rc;
    }
    c->connected = 1;
    return rc;
}

void VAULTEXUtilsDisconnect(VAULTEXUtilsContext* c) {
    if (!c || !c->accessContext) return;
    VAULTEX_AccessDisconnect(c->accessContext);
    c->connected = 0;
}

int VAULTEXUtilsCheckConnected(VAULTEXUtilsContext* c, int refresh) {
    if (!c) return 0;
    if (!attach()) {
        WMConfirmError("%s", kAttachFailed);
        return 0;
    }
    ensure_access(c);
    if (!refresh) {
        if (c->connected)
            VAULTEXEnableFileSpecPanel(c);
        else
            VAULTEXDisableFileSpecPanel(c);
        g_remembered = c->connected ? 1 : 0;
        return c->connected ? 1 : 0;
    }
    if (session_connected()) {
        take_session(c);
        c->connected = 1;
        g_remembered = 1;
        set_connection_button(c, true);
        refresh_all_entries(c);
        VAULTEXEnableFileSpecPanel(c);
        save_host_and_user(c->host, c->user);
        return 1;
    }
    VAULTEXDisableFileSpecPanel(c);
    c->connected = 0;
    // Remembered as connected, so that the watch's next run treats the
    // panel as newly disconnected.
    g_remembered = 1;
    set_connection_button(c, false);
    return 0;
}

void VAULTEXEnableConnectionPanel(VAULTEXUtilsContext* c) {
    if (c && c->connectionButton) WMEnableField(c->connectionButton);
}

void VAULTEXDisableConnectionPanel(VAULTEXUtilsContext* c) {
    if (c && c->connectionButton) WMDisableField(c->connectionButton);
}

}  // extern "C"
