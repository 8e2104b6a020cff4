#pragma once
// The dialog hook of the form library: while it is set, every message
// dialog (WMConfirmError, WMShowWarning, WMShowWarningNA, WMConfirm,
// WMConfirmNA, WMQuestion, WMShowInfo, WMPostInfo, WMPromptString) writes a
// record to the sink file and takes its answer from a script instead of
// showing a window. The program's log is written as without the hook.
// Dialogs a "don't show again" flag suppresses write no record.
//
// A record is one line, "<KIND>\t<text>\n", the text with backslash, newline
// and tab written as "\\", "\n" and "\t". Kinds: "ERROR", "WARNING",
// "CONFIRM", "QUESTION", "PROMPT", "INFO", "POSTINFO", and "DETAILS": a
// warning gives no dialog under the hook, and WMAddWarningDetailsMessage
// on that (NULL) dialog writes its text as the record after the warning's.
//
// Answers are taken in order by the asking dialogs (CONFIRM, QUESTION,
// PROMPT). A confirm answers 1 for "1", else 0; a question answers the
// number (1, 2, or 0 for Cancel); a prompt enters the answer's text and
// answers 1, except "-1", which cancels (buffer emptied, -1). With no answer
// left a confirm and a question answer 1 and a prompt keeps its initial text
// and answers 1; the same prompt (message and initial text) asked again
// before any answer was taken is cancelled.
//
// GUI programs under test take the hook from the environment at their first
// dialog: WM_DIALOG_SINK names the sink file, WM_DIALOG_ANSWERS (optional) a
// file of answers, one a line.

#ifdef __cplusplus
#include <string>
#include <utility>
#include <vector>
extern "C" {
#endif

// Sets the hook with that sink file (created or appended to) and an empty
// answer script; NULL removes the hook and its answers. 1 when set, 0 when
// removed or when the sink cannot be opened.
int WMSetDialogHook(const char* sink_path);
// 1 while the hook is set (also when it came from the environment).
int WMDialogHookActive(void);
// Queues an answer for the next asking dialog.
void WMPushDialogAnswer(int answer);
// Queues a prompt's text (entered with OK).
void WMPushDialogString(const char* text);
// Queues every line of the file as an answer; the number of answers queued,
// -1 when the file cannot be read.
int WMLoadDialogAnswers(const char* path);
// Drops the answers not yet taken.
void WMClearDialogAnswers(void);
// Answers not yet taken.
int WMDialogAnswersLeft(void);

#ifdef __cplusplus
}

namespace formkit {
// The records of a sink file, (kind, text) with the text unescaped; empty
// when the file is absent.
std::vector<std::pair<std::string, std::string>> read_dialog_records(const std::string& path);
// The texts of the records of one kind ("WARNING", "INFO", ...).
std::vector<std::string> read_dialog_texts(const std::string& path, const std::string& kind);
}  // namespace formkit
#endif
