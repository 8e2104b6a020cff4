#pragma once
// The macro-command registry of Scanora3D: keyword tables, the keyword list,
// the dispatcher CCDSendCommand and the lookups. X thread only, no locks.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct CCDStruct;

// Longest keyword kept in a node (characters, without "^").
#define KEYWORD_NAME_MAX 50
// Longest argument text kept in an argument record (characters).
#define KEYWORD_ARGS_MAX 199
// Longest command line the dispatcher accepts (characters).
#define KEYWORD_LINE_MAX 198

// The argument record of one keyword, zero-filled at registration. It starts
// with the argument text, so a handler may read its pointer as a string.
typedef struct KeywordArgs {
    char text[KEYWORD_ARGS_MAX + 1];  // argument text of the last dispatch
    int32_t position;                 // the keyword's position in the registry
    int32_t reserved;                 // set to 0 by each dispatch
} KeywordArgs;

// A keyword handler: called with the keyword's argument record (readable as
// the argument text) or with NULL when the line has no argument text (or the
// text is exactly "NULL"). It reports failure through *cmd_status.
typedef void (*KeywordHandler)(void* args);

// A module's keyword table: names ending with a NULL entry and a parallel
// handler array of the same length. A name beginning with "^" is hidden.
typedef struct KeywordTable {
    const char* const* names;
    const KeywordHandler* handlers;
} KeywordTable;

// One registered keyword; the nodes form one list in registration order.
typedef struct KeywordNode {
    struct KeywordNode* prev;
    struct KeywordNode* next;
    char keyword[KEYWORD_NAME_MAX + 1];  // without "^"
    int32_t hidden;                      // 1 hidden, 0 visible
    int32_t table_position;              // position in its own table, from 0
    int32_t pid;                         // process that registered it
    KeywordArgs* args;                   // owned argument record
} KeywordNode;

// The status of the last macro command (a field of the program record,
// exported with the other field pointers). The dispatcher sets 1 before each
// handler, -1 for an over-long line and -2 for an unknown keyword.
extern int32_t* cmd_status;

// Appends a table to the registry; the table's handler of name i is stored
// at the keyword's registry position. 1, or 0 when `record` is NULL (nothing
// registered). A registration that starts while another one runs prints
// "Problem registering function.\n" and goes on.
int K3DRegisterKeywords(struct CCDStruct* record, const char* const* names,
                        const KeywordHandler* handlers);
// The same for a KeywordTable.
int iRegisterKeywordTable(struct CCDStruct* record, const KeywordTable* table);

// Dispatches one command line: "KEYWORD[ |,]argument text". 1 when the
// handler left *cmd_status at 1, else 0 (also for a line over 198
// characters, with the dialog "Maximum command length exceeded", and for an
// unknown keyword or empty line, status -2). `ignored` is passed as 1.
int CCDSendCommand(const char* line, int ignored);

// Position of the first keyword beginning with `text` (case-insensitive
// prefix over the text's length), counted from the list head and restarted
// at 0 where the registering process changes; -1 when none begins with it.
int iFindKeywordIndex(const char* text);

// Registry position of the keyword equal to `keyword` ignoring case (the
// dispatcher's own lookup), or -1 when it is not registered (also for NULL).
int iLookupKeyword(const char* keyword);
// The node of that keyword, or NULL.
const KeywordNode* psFindKeywordNode(const char* keyword);

// Head of the keyword list (NULL before the first registration).
const KeywordNode* psKeywordListHead(void);
// Number of registered keywords (the handler count).
int iKeywordCount(void);
// The argument record of the command dispatched last, or NULL.
KeywordArgs* psCurrentKeywordArgs(void);
// Records the registry's process id when none is set yet (program record
// publication calls it; the first registration does it otherwise).
void vSetKeywordRegistryPid(int32_t pid);

// Registers { MESSAGE, BEEP } (the status-area table, first of all); 0.
int K3DRegisterStatusKeywords(void);
// Handler of MESSAGE: shows the argument text in the status area, an empty
// line when there is none.
void vMessage_com(void* args);
// Handler of BEEP: rings the bell (volume 50, 0.2 s); arguments are ignored.
void vBeep_com(void* args);

#ifdef __cplusplus
}
#endif
