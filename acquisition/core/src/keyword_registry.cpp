// The macro-command registry: one list of keyword nodes in registration
// order, the handler array parallel to it, and the dispatcher.

#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/ccd_record.h"
#include "core/keywords.h"
#include "core/keywords_testing.h"
#include "formkit/formkit.h"

namespace {

struct Registry {
    KeywordNode* head = nullptr;
    KeywordNode* tail = nullptr;
    int32_t registering_pid = 0;  // the registration mark
    int32_t owner_pid = 0;        // the registry's process id
    std::vector<KeywordHandler> handlers;
    KeywordArgs* current = nullptr;
};

Registry registry;

void show_error_dialog(const char* text) {
    WMConfirmError("%s", text);
}
void (*error_sink)(const char*) = show_error_dialog;

bool debug_on() {
    return iDebugFlag && *iDebugFlag > 0;
}

void set_status(int32_t value) {
    if (cmd_status) *cmd_status = value;
}

int32_t status() {
    return cmd_status ? *cmd_status : 1;
}

// The node equal to `token` ignoring case, with its registry position.
KeywordNode* find_exact(const char* token, int* position) {
    int index = 0;
    for (KeywordNode* node = registry.head; node; node = node->next, ++index) {
        if (strcasecmp(node->keyword, token) == 0) {
            if (position) *position = index;
            return node;
        }
    }
    return nullptr;
}

}  // namespace

extern "C" {

int K3DRegisterKeywords(CCDStruct* record, const char* const* names,
                        const KeywordHandler* handlers) {
    if (!record || !names) return 0;
    const int32_t pid = static_cast<int32_t>(getpid());
    if (registry.owner_pid == 0) registry.owner_pid = pid;
    if (registry.registering_pid != 0) std::fprintf(stderr, "Problem registering function.\n");
    registry.registering_pid = pid;
    record->registry_pid = pid;

    int count = 0;
    for (; names[count]; ++count) {
        const char* name = names[count];
        auto* node = static_cast<KeywordNode*>(std::calloc(1, sizeof(KeywordNode)));
        auto* args = static_cast<KeywordArgs*>(std::calloc(1, sizeof(KeywordArgs)));
        if (!node || !args) {
            std::free(node);
            std::free(args);
            std::fprintf(stderr, "K3DRegisterKeywords: out of memory registering %s\n", name);
            break;
        }
        const char* keyword = name;
        if (keyword[0] == '^') {
            node->hidden = 1;
            ++keyword;
        }
        std::snprintf(node->keyword, sizeof node->keyword, "%s", keyword);
        node->args = args;
        node->table_position = count;
        node->pid = pid;
        node->prev = registry.tail;
        if (registry.tail)
            registry.tail->next = node;
        else
            registry.head = node;
        registry.tail = node;
        if (debug_on())
            std::printf("Registering keyword: %s %ld %d...\n", name, reinterpret_cast<long>(args),
                        static_cast<int>(pid));
    }

    registry.registering_pid = 0;
    record->registry_pid = 0;
    record->keyword_head = registry.head;
    for (int i = 0; i < count; ++i) registry.handlers.push_back(handlers ? handlers[i] : nullptr);
    return 1;
}

int iRegisterKeywordTable(CCDStruct* record, const KeywordTable* table) {
    if (!table) return 0;
    return K3DRegisterKeywords(record, table->names, table->handlers);
}

int CCDSendCommand(const char* line, int) {
    if (!line) line = "";
    if (debug_on()) std::printf("----- Internal Command: \"%s\" -----\n", line);
    set_status(1);

    const size_t length = std::strlen(line);
    if (length > KEYWORD_LINE_MAX) {
        error_sink("Maximum command length exceeded");
        if (debug_on()) std::fprintf(stderr, "Maximum command length exceeded.\n");
        set_status(-1);
        return 0;
    }

    // The first token, delimited by blanks and commas.
    char copy[KEYWORD_LINE_MAX + 1];
    std::memcpy(copy, line, length + 1);
    char* token = copy + std::strspn(copy, " ,");
    token[std::strcspn(token, " ,")] = '\0';

    int position = -1;
    KeywordNode* node = token[0] ? find_exact(token, &position) : nullptr;
    if (!node || position >= static_cast<int>(registry.handlers.size())) {
        set_status(-2);
        if (debug_on())
            std::fprintf(stderr, "----- Internal Command not registered... continuing. \n");
        return 0;
    }

    // The argument text is taken by position from the start of the line.
    const size_t token_length = std::strlen(token);
    KeywordArgs* args = node->args;
    if (length > token_length + 1)
        std::snprintf(args->text, sizeof args->text, "%s", line + token_length + 1);
    else
        std::snprintf(args->text, sizeof args->text, "NULL");
    args->position = position;
    args->reserved = 0;
    registry.current = args;

    KeywordHandler handler = registry.handlers[static_cast<size_t>(position)];
    if (handler) handler(std::strcmp(args->text, "NULL") == 0 ? nullptr : args);
    return status() == 1 ? 1 : 0;
}

int iFindKeywordIndex(const char* text) {
    if (!text) return -1;
    const size_t length = std::strlen(text);
    int index = 0;
    int32_t previous_pid = registry.head ? registry.head->pid : 0;
    for (KeywordNode* node = registry.head; node; node = node->next) {
        if (node->pid != previous_pid) {
            index = 0;
            previous_pid = node->pid;
        }
        if (strncasecmp(node->keyword, text, length) == 0) return index;
        ++index;
    }
    return -1;
}

int iLookupKeyword(const char* keyword) {
    if (!keyword) return -1;
    int position = -1;
    return find_exact(keyword, &position) ? position : -1;
}

const KeywordNode* psFindKeywordNode(const char* keyword) {
    if (!keyword) return nullptr;
    return find_exact(keyword, nullptr);
}

const KeywordNode* psKeywordListHead(void) {
    return registry.head;
}

int iKeywordCount(void) {
    return static_cast<int>(registry.handlers.size());
}

KeywordArgs* psCurrentKeywordArgs(void) {
    return registry.current;
}

void vSetKeywordRegistryPid(int32_t pid) {
    if (registry.owner_pid == 0) registry.owner_pid = pid;
}

void vSetKeywordErrorSink(void (*sink)(const char* text)) {
    error_sink = sink ? sink : show_error_dialog;
}

void vResetKeywordRegistry(void) {
    for (KeywordNode* node = registry.head; node;) {
        KeywordNode* next = node->next;
        std::free(node->args);
        std::free(node);
        node = next;
    }
    registry = Registry{};
}

KeywordHandler pfKeywordHandlerAt(int position) {
    if (position < 0 || position >= static_cast<int>(registry.handlers.size())) return nullptr;
    return registry.handlers[static_cast<size_t>(position)];
}

}  // extern "C"
