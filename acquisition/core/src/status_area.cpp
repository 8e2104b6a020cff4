// The status area: one bound 80-character line whose every refresh appends
// a history item, and the messages kept until the area exists.

#include "core/status_area.h"
#include "core/status_area_testing.h"

#include <Xm/List.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/ccd_record.h"
#include "formkit/formkit.h"

namespace {

// Shows status messages in a scrolled list bound to this buffer, where refreshing the field adds
// the buffer's text to the history. Until vCreateMainStatusWindow has made the list, messages
// collect in pending; creation then replays them in order. The null or non-null status_list
// decides which of the two stores the setters and readers use.
char status_line[STATUS_LINE_MAX + 1];
// The list is given this variable's address, so it has to outlive the widget.
int history_limit = STATUS_HISTORY_MAX;
Widget status_list = nullptr;
std::vector<std::string> pending;

bool verbose_on() {
    return verbose && *verbose;
}

void trim_trailing_space(char* text) {
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = '\0';
}

}  // namespace

extern "C" {

int vSetMainStatusText(const char* text) {
    if (!text) text = "";
    if (!status_list) {
        // Kept at full length without trailing white space; the cut to STATUS_LINE_MAX happens at
        // replay.
        std::string copy(text);
        while (!copy.empty() && std::isspace(static_cast<unsigned char>(copy.back())))
            copy.pop_back();
        if (verbose_on()) std::printf("%s\n", copy.c_str());
        pending.push_back(std::move(copy));
        return 0;
    }
    // The buffer has to be filled and trimmed before WMUpdateField, which reads the text from it.
    std::snprintf(status_line, sizeof status_line, "%s", text);
    trim_trailing_space(status_line);
    WMUpdateField(status_list);
    WMForceUpdate();
    if (verbose_on()) {
        std::printf("Updating Status Message: \"%s\"\n", status_line);
        std::fflush(stdout);
    }
    return 0;
}

// Text beyond STATUS_LINE_MAX characters is cut here, also for messages that are still to be kept
// as pending.
int vSetMainStatusf(const char* format, ...) {
    char text[STATUS_LINE_MAX + 1];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    return vSetMainStatusText(text);
}

// A second call changes nothing. The return value is 0 in every case, so iMainStatusWindowExists
// tells whether the list was made.
int vCreateMainStatusWindow(void) {
    if (status_list) return 0;
    int rows = 6;
    if (Widget w = current_form ? current_form : topshell) {
        // Screens up to 1024 pixels high get 4 rows instead of 6.
        if (HeightOfScreen(XtScreen(w)) <= 1024) rows = 4;
    }
    status_line[0] = '\0';
    status_list = WMAddScrolledText(status_line, &history_limit, rows, 0);
    if (!status_list) return 0;
    if (ccdstruct) ccdstruct->msgwindow = status_list;
    // The field starts with its empty initial line; the history begins with
    // the first message instead.
    XmListDeleteAllItems(status_list);
    WMAttachRightSide();
    std::vector<std::string> early;
    // status_list is set by now, so the replayed messages go to the list. Swapping them out first
    // leaves pending empty.
    early.swap(pending);
    for (const std::string& text : early) vSetMainStatusText(text.c_str());
    return 0;
}

int iMainStatusWindowExists(void) {
    return status_list != nullptr;
}

void* pMainStatusWidget(void) {
    return status_list;
}

int iGetMainStatusLineCount(void) {
    if (!status_list) return static_cast<int>(pending.size());
    int count = 0;
    XtVaGetValues(status_list, XmNitemCount, &count, nullptr);
    return count;
}

// Forgets the widget without destroying it.
void vResetMainStatusForTests(void) {
    status_line[0] = '\0';
    history_limit = STATUS_HISTORY_MAX;
    status_list = nullptr;
    pending.clear();
}

// Index 0 is the first pending message or list item; an index out of range gives nullptr. For a
// pending message the result is a strdup copy that the caller has to free.
char* cGetMainStatusLine(int index) {
    if (index < 0 || index >= iGetMainStatusLineCount()) return nullptr;
    if (!status_list) return strdup(pending[static_cast<size_t>(index)].c_str());
    char* text = nullptr;
    if (WMGetScrolledListItem(status_list, index, &text) != 1) return nullptr;
    return text;
}

}  // extern "C"
