#pragma once
// Menus, toolbars, tab managers, combo and spin boxes, progress bars, lists,
// scrolled texts, function lists, pixmap buttons and tooltips. Fields made
// here join the field registry like every other field (bound variable,
// callback, update flag, group mask). Every function is extern "C".
#include <X11/Intrinsic.h>
#include <Xm/Xm.h>

#include "formkit/formkit.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- menus ----
// Items "separator" (any case), "->Label" (a submenu, one level deep), "<-"
// (back to the title's pane), "(*)Label" (a toggle) or a push button.
// Choosing an item stores its index among all labels in *choice. NULL menu
// bar: a new "menuBar" at the layout position. Returns the title's cascade
// button; a second "->" inside a submenu ends the program (status -1). Any
// of the per-item arrays may be NULL.
Widget WMAddPulldownMenu(Widget menu_bar, const char* title, const char* title_mnemonic,
                         char** labels, char** mnemonics, char** accelerators,
                         char** accelerator_texts, int count, int* choice, WMCallback fn,
                         void* client, int update, int mask);
// Shows labels[*choice]; choosing sets *choice.
Widget WMAddOptionMenu(char** labels, int count, int* choice, WMCallback fn, void* client,
                       int update, int mask);
// One cascade button: labels[count] is its title (shown unless show-choice
// mode is on, which shows labels[*choice]).
Widget WMAddPulldown(char** labels, int count, int* choice, WMCallback fn, void* client, int update,
                     int mask);
int WMSetPulldownShowChoice(int flag);
// 0, or -1 (with a message) for a bad menu, index or item kind.
int WMSetPulldownToggleState(Widget cascade, int index, int state);
int WMGetPulldownToggleState(Widget cascade, int index, int* state);
// label NULL: keep it; sensitive -1: keep it. 0, or -1 with a message.
int WMChangePulldownMenuItem(Widget menu, int index, const char* label, int sensitive);
int WMSetPulldownMenuItemToolTip(Widget cascade, int index, const char* format, ...);
void WMSetMenuHelpWidget(Widget cascade);

// ---- toolbars, pixmaps, colours ----
// A second open toolbar ends the program (status -1).
Widget WMStartToolbar(int horizontal);
void WMEndToolbar(void);
// Label type 2 (pixmap), or 3 (pixmap above the name) when the flag is set.
Widget WMAddToolbarTool(const char* name, int with_name, const char* pixmap_file,
                        const char* tooltip, int spacing, WMCallback fn, void* client);
void WMResetToolbarTool(Widget tool, const char* pixmap_file, const char* tooltip, int with_name);
// 1, or 0 when the pixmap cannot be read.
int WMSetButtonPixmap(Widget button, const char* pixmap_file, int keep_colours);
int WMGetPixmap(Widget w, const char* pixmap_file, int keep_colours, Pixmap* pixmap, Pixmap* mask);
int WMAssignShellIcon(Widget shell, const char* pixmap_file);
void WMEmphasizeColor(Widget w);

// ---- tab managers ----
typedef void (*WMPageCallback)(int page, void* client);
// Pages count from 0. At most 5 managers nest (more end the program).
Widget WMAddTabManager(int tabs_left, WMPageCallback fn, void* client);
// Ends the program when no tab manager is open.
Widget WMStartTabPage(const char* label);
void WMEndTabPage(void);
void WMEndTabManager(void);
// 1, or 0 (with a message) when the widget is not a tab manager or the page
// does not exist.
int WMTabManagerSetPage(Widget manager, int page);
void WMChangeTabText(Widget page_form, const char* label, XmFontList fonts);

// ---- combo and spin boxes, progress bars ----
// index: the picked item (0-based), or -1 for typed text; text: the buffer.
typedef void (*WMComboCallback)(int index, const char* text, void* client);
// At most length - 1 characters reach the buffer.
Widget WMAddComboBox(char* buffer, char** items, int count, int length, int columns, int editable,
                     WMComboCallback fn, void* client, int update, int mask);
// 0 (with a message) when the widget is not a combo box.
int WMResetComboBox(Widget combo, char** items, int count, char* buffer, int length);
// Returns the numeric text field.
Widget WMAddSpinBox(int* value, int* minimum, int* maximum, int split_arrows, WMCallback fn,
                    void* client, int update, int mask);
Widget WMAddProgressBar(int width, int height, int* value, int update, int mask);

// ---- lists ----
// positions: 0-based (browsing passes the position negated); count: how many.
typedef void (*WMListCallback)(int* positions, int count, void* client);
Widget WMAddScrolledList(char** items, int count, int visible_rows, int width, int single,
                         WMListCallback fn, void* client, WMListCallback default_fn, int mask);
// position -1: at the end.
void WMAddScrolledListItem(Widget list, const char* text, int position, int replace);
void WMReplaceScrolledListItems(Widget list, char** items, int count);
void WMDeleteScrolledListItem(Widget list, int position);
void WMDeleteAllScrolledListItems(Widget list);
// 1 and a copy of the item (the caller frees it with free()), or 0.
int WMGetScrolledListItem(Widget list, int position, char** text);
// 1 with the selected 0-based positions (allocated, freed with free(); NULL
// when none are selected), or 0 for a widget that is not a list.
int WMGetScrolledListSelItems(Widget list, int** positions, int* count);
void WMSetScrolledListItemState(Widget list, int position, int selected);
// A message log: every refresh appends the bound text as a new last line,
// keeping at most *line_limit lines.
Widget WMAddScrolledText(char* text, int* line_limit, int visible_rows, int mask);
Widget WMAddFuncList(char** labels, char** help_topics, int count, int width, int height,
                     int* choice, WMCallback fn, void* client, int update);
// 0, or -1 when the program has no function list of that number.
int WMUpdateFuncList(int number, char** labels, char** ignored, int count, int update);

// ---- tooltips ----
// The most recently added field (a combo box's text, a file field's button).
void WMAddToolTip(const char* format, ...);
void WMAddToolTipToWidget(Widget w, const char* format, ...);
void WMSetToolTipDuration(int milliseconds);
int WMAreToolTipsEnabled(void);
void WMToggleToolTips(void);
void WMToolTipsEnabled(int flag);

#ifdef __cplusplus
}
#endif
