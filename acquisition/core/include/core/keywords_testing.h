#pragma once
// Seams of the macro-command registry for tests.

#ifdef __cplusplus
extern "C" {
#endif

// Where the dispatcher's error dialog goes (NULL: the form library's modal
// error dialog).
void vSetKeywordErrorSink(void (*sink)(const char* text));
// Frees every keyword node and empties the registry.
void vResetKeywordRegistry(void);
// The handler stored at registry position `position` (NULL outside).
typedef void (*KeywordHandler)(void* args);
KeywordHandler pfKeywordHandlerAt(int position);

#ifdef __cplusplus
}
#endif
