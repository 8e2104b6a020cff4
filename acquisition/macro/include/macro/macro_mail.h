#pragma once
// The mail notice sent at the end of an experiment run. X thread only.

#ifdef __cplusplus
extern "C" {
#endif

// Starts `program` (no shell) with `recipient` as its only argument, writes
// `text` to its standard input and waits for it. The program's exit status,
// or -1 when the pipe or the process could not be made (after the error
// "Couldn't open Mail Notify File" for a failed pipe).
int iRunMailProgram(const char* program, const char* recipient, const char* text);
// The mail program used: the one set by vSetMacroMailProgram, else
// "/usr/bin/mail", else "/bin/mail" when executable; NULL when none is.
const char* sMacroMailProgram(void);
// Sends the notice when both LV_MAIL_NOTIFY_USER and LV_MAIL_NOTIFY_TEXT are
// set and a mail program is executable: the program's result, else 0 when
// nothing was sent.
int iSendMacroMailNotification(void);
// Overrides the mail program's path (NULL: the system's).
void vSetMacroMailProgram(const char* path);

#ifdef __cplusplus
}
#endif
