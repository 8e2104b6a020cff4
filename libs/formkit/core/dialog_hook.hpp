#pragma once
// The dialog hook's side inside the library (see formkit/dialog_hook.h).

#include <string>

namespace formkit {

// True while the hook is set; the first call takes it from the environment.
bool dialog_hooked();
// Appends the dialog's record to the sink.
void dialog_record(const char* kind, const std::string& text);
// The details of the warning recorded last, as a "DETAILS" record; nothing
// when the last record is not a warning's or `dialog_no_warning` came since.
void dialog_record_details(const std::string& text);
// A warning was asked for but not shown (its flag suppressed it).
void dialog_no_warning();
// The next scripted answer; false when none is left.
bool dialog_answer(std::string* answer);
// Notes a prompt that found no answer; true when the prompt noted last is
// the same one (`key`) and no answer was taken since: it is being asked
// again in a loop.
bool dialog_prompt_repeats(const std::string& key);

}  // namespace formkit
