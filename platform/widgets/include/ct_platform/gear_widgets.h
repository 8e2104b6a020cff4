#pragma once
// Gear widgets on Motif 2.3: combo box, spin box, tab manager, toolbar and
// progress bar. Each constructor returns an unmanaged widget that the caller
// places and manages; the helpers accept only widgets made here (anything
// else is refused as stated per function).
#include <X11/Intrinsic.h>

namespace gear {

// Name of the combo box's text child; the child is also the value of the
// combo box's text-field resource (XmNtextField, read with XtGetValues).
inline constexpr const char* kComboTextName = "xrtGearTextField";

// Combo box: editable (typed text allowed) or pick-only (a click on the
// text opens the list). Item changes go through ComboBoxSetItems.
Widget CreateComboBox(Widget parent, const char* name, bool editable, ArgList args, Cardinal n);
bool IsComboBox(Widget w);
Widget ComboBoxText(Widget combo);
Widget ComboBoxList(Widget combo);
void ComboBoxSetItems(Widget combo, const char* const* items, int count);
// Shows item `index` (0-based) as selected in the list; -1 or any index
// outside the list selects nothing.
void ComboBoxSelect(Widget combo, int index);
// Whether the list is open.
bool ComboBoxListShown(Widget combo);
// Shows a text in the box.
void ComboBoxSetText(Widget combo, const char* text);
// Called after a pick from the list, with the 0-based item and its text.
using ComboPickFn = void (*)(Widget combo, int index, const char* text, void* client);
void ComboBoxOnPick(Widget combo, ComboPickFn fn, void* client);

// Spin box with a numeric text child "spinText"; never wraps around.
enum class ArrowLayout { kEnd, kBeginning, kSplit };
Widget CreateSpinBox(Widget parent, const char* name, ArrowLayout layout, int columns,
                     Widget* text_out);
void SpinBoxSetRange(Widget spin, int minimum, int maximum);
void SpinBoxSetPosition(Widget spin, int position);  // clamped to the range
int SpinBoxPosition(Widget spin);
// Called after an arrow moved the position.
using SpinFn = void (*)(Widget spin, int position, void* client);
void SpinBoxOnArrow(Widget spin, SpinFn fn, void* client);

// Tab manager: a row of tabs on top or a column on the left, one page form
// per tab; only the current page is shown (mapped), and the manager is as
// large as its largest page. Pages count from 0.
Widget CreateTabManager(Widget parent, const char* name, bool tabs_left);
bool IsTabManager(Widget w);
// Adds a tab (named "top_tab_label" or "left_tab_label") and its page form
// "tabPageForm"; returns the page form. The first page becomes current.
Widget TabManagerAddPage(Widget manager, const char* label);
int TabManagerPageCount(Widget manager);
int TabManagerCurrentPage(Widget manager);  // -1 without pages
Widget TabManagerTab(Widget manager, int page);
// The manager and the page of a page form; false when it is none.
bool TabManagerFindPage(Widget page_form, Widget* manager, int* page);
// False for a page outside the manager. `notify` calls the page callback.
bool TabManagerSetPage(Widget manager, int page, bool notify);
using PageFn = void (*)(Widget manager, int page, void* client);
void TabManagerOnPage(Widget manager, PageFn fn, void* client);

// Toolbar: tools in one row (horizontal) or one column, each after a gap.
Widget CreateToolbar(Widget parent, const char* name, bool horizontal);
bool IsToolbar(Widget w);
// Label types: 2 shows the pixmap, 3 the pixmap above the name.
enum ToolLabelType { kLabelPixmap = 2, kLabelPixmapAndString = 3 };
Widget ToolbarAddTool(Widget toolbar, const char* name, int label_type, Pixmap pixmap, int spacing);
void ToolSetLabel(Widget tool, int label_type, Pixmap pixmap);  // pixmap None: keep it

// Progress bar showing 0..100 (values outside are clamped).
Widget CreateProgressBar(Widget parent, const char* name, int width, int height);
bool IsProgressBar(Widget w);
void ProgressBarSetValue(Widget bar, int value);

}  // namespace gear
