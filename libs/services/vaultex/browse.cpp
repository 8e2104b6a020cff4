// The caller's context, the assertion that makes the connector's selection
// match it, the list queries and their parsing, current items and creates.

#include <string.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "imwin/session.h"
#include "internal.hpp"
#include "list_parse.hpp"

namespace vaultex {
namespace {

// Keeps a caller's selection as names in its context and replays it to the connector just before
// requests that depend on it. The select calls change local memory alone; assert_context later
// sends the names, and the dependent list, current-item and create calls go through it first.
// Lists come back as the address of an arena block, which list_query checks, copies, frees and
// parses into items the caller owns. The public operations that talk to the connector run inside
// guarded, which pairs the banners and turns exceptions into -1. A successful create also updates
// the context, so the next assertion selects the new item.
bool g_asserting = false;

// Null and empty names both store null, which the assertion reads as "nothing selected at this
// level". The old text is freed before the copy is made, so name must not point into the field's
// own text.
void replace_name(char*& field, const char* name) {
    std::free(field);
    field = name && *name ? strdup(name) : nullptr;
}

// Shared by the five name selections, with the field passed as a member pointer. Success means the
// name was stored, not that the server knows it: a wrong name shows up when a later operation
// asserts the context.
int select_field(VAULTEX_AccessContext* c, char* VAULTEX_AccessContext::*field, const char* name,
                 const char* operation, const char* invalid) {
    banner_in(operation, name ? name : "");
    int rc = 0;
    if (!c) {
        set_error("%s", invalid);
        rc = -1;
    } else {
        replace_name(c->*field, name);
    }
    banner_out(operation, name ? name : "");
    return rc;
}

// Runs one list query: request `code` (text), reply RESPONSE_ITEM_LIST whose
// address names a list block.
int list_query(int code, const char* text, const char* summary, const char* operation, int* count,
               VAULTEX_AccessItem** list) {
    std::string reply;
    // The reply text is the block's address in decimal. On failure here or below, count and list
    // are left untouched, so callers must look at the return code first.
    if (transact(code, text, RESPONSE_ITEM_LIST, summary, operation, &reply) != 0) return -1;
    char* end = nullptr;
    uintptr_t address = std::strtoull(reply.c_str(), &end, 10);
    // Zero, which is also what a reply without leading digits parses to, counts as an empty list:
    // success with a null list rather than an array holding just the end element.
    if (address == 0) {
        if (count) *count = 0;
        if (list) *list = nullptr;
        return 0;
    }
    const char* block = reinterpret_cast<const char*>(address);
    // The address comes from another process, so it must lie in the arena before a byte of it is
    // read.
    if (!in_arena(block, 1)) {
        set_error("%s\n\n%s: the list block at %s lies outside the session arena.", summary,
                  operation, reply.c_str());
        return -1;
    }
    auto* arena = static_cast<const char*>(IW_arena_ptr.address);
    // The room left from the block to the arena's end bounds the search for the terminator. In an
    // arena of 1000 bytes a block at offset 900 has room for 100; a length of 100 then means no
    // zero was found.
    size_t room =
        size_t(arena + reinterpret_cast<const ArenaSegmentHeader*>(arena)->totalBytes - block);
    size_t length = strnlen(block, room);
    if (length == room) {
        set_error("%s\n\n%s: the list block at %s is not terminated.", summary, operation,
                  reply.c_str());
        return -1;
    }
    std::string copy(block, length);
    // The block is released as soon as the private copy exists, so a parse that fails afterwards
    // does not keep arena space.
    IWFreeSHM(const_cast<char*>(block));
    int n = 0;
    VAULTEX_AccessItem* items = parse_item_list(copy.c_str(), &n);
    if (!items) {
        set_error("%s\n\n%s: out of memory for %d items.", summary, operation, n);
        return -1;
    }
    // Both outputs are optional. Without a list pointer the parsed items are freed here, which
    // lets assert_now run a query purely for its effect on the connector.
    if (count) *count = n;
    if (list)
        *list = items;
    else
        free_item_list(items);
    return 0;
}

// The request text for an image list; any view other than 0 is sent as CGCI.
const char* view_text(int view) {
    return view == 0 ? "PDI" : "CGCI";
}

// Takes one reply for the one request, as transact does, but with a ready-made error prefix,
// because the wording differs from level to level. Any code other than RESPONSE_OK fails.
int select_on_connector(int code, const char* name, const char* prefix) {
    if (send_request(code, name) != 0) return -1;
    int got = 0;
    std::string body;
    if (receive_reply(&got, &body) != 0) return -1;
    if (got != RESPONSE_OK) {
        unexpected(prefix, RESPONSE_OK, got, body);
        return -1;
    }
    return 0;
}

int assert_now(VAULTEX_AccessContext* c) {
    long last = read_long_key("^VAULTEX_LAST_CONTEXT_PID", 0);
    // The session key holds the process id that last asserted a context. If it says 4100 and this
    // process is 4200, the assertion is a big one, which also requests the list at each named
    // level before selecting; when the ids match, the selections alone are sent.
    bool big = last != long(getpid());
    trace("\n----------------------- _assertContext(): Big = %s ----------------------\n\n",
          big ? "True" : "False");
    IWSetConfigInt("^VAULTEX_LAST_CONTEXT_PID", int(getpid()));
    struct Level {
        const char* name;
        int list_code, select_code;
        const char *summary, *prefix;
    };
    // The order matters: containers come before their contents, project before dataset and
    // category group before category, and the image is selected after all four.
    const Level levels[] = {
        {c->project, GET_PROJECT_LIST, SELECT_PROJECT, "Failed to get a list of Projects.",
         "Failed to set the current Project.\n\nVAULTEX_Access: _assertContext: "},
        {c->dataset, GET_DATASET_LIST, SELECT_DATASET, "Failed to get a list of Datasets.",
         "Failed to set the current Dataset.\n\nVAULTEX_Access: SelectDataset: "},
        {c->categoryGroup, GET_CATEGORY_GROUP_LIST, SELECT_CATEGORY_GROUP,
         "Failed to get a list of Category Groups.",
         "Failed to set the current Category Group.\n\nVAULTEX_Access: _assertContext: "},
        {c->category, GET_CATEGORY_LIST, SELECT_CATEGORY, "Failed to get a list of Categories.",
         "Failed to set the current Category.\n\nVAULTEX_Access: SelectCategory: "},
    };
    for (const Level& l : levels) {
        // A level without a name sends nothing, neither list request nor selection.
        if (!l.name) continue;
        if (big && list_query(l.list_code, "", l.summary, "_assertContext", nullptr, nullptr) != 0)
            return -1;
        if (select_on_connector(l.select_code, l.name, l.prefix) != 0) return -1;
    }
    if (c->image) {
        // The image list depends on the view, so its request carries the view text where the other
        // levels send an empty one.
        if (big &&
            list_query(GET_IMAGE_LIST, view_text(c->imageView), "Failed to get a list of Images.",
                       "_assertContext", nullptr, nullptr) != 0)
            return -1;
        if (select_on_connector(
                SELECT_IMAGE, c->image,
                "Failed to set the current Image.\n\nVAULTEX_Access: SelectImage: ") != 0)
            return -1;
    }
    return 0;
}

}  // namespace

// Must succeed before a request that relies on the current selection. A null context is refused
// here, so callers may use the context freely after a 0.
int assert_context(VAULTEX_AccessContext* c) {
    if (!c) {
        set_error(
            "Unexpected failure with database connection.\n\nVAULTEX_Access:_assertContext: "
            "VAULTEX "
            "Context is NULL.");
        return -1;
    }
    // A nested call while an assertion is running returns success at once, which prevents endless
    // recursion.
    if (g_asserting) return 0;
    g_asserting = true;
    int rc = -1;
    try {
        rc = assert_now(c);
    } catch (...) {
        rc = -1;
    }
    // Reached after an exception too, since the catch above swallows it; a flag left set would
    // turn later assertions into no-ops.
    g_asserting = false;
    trace("\n<<<<<<<<<<<<<<<<< Done with _assertContext()\n");
    return rc;
}

}  // namespace vaultex

using namespace vaultex;

namespace {

// Runs the body between its banners and stops exceptions from crossing the C interface. The body
// returns 0 or -1 and sets its own error text; whatever it throws is reported as out of memory.
// The name may be null.
template <typename F>
int guarded(const char* operation, const char* name, F&& body) {
    banner_in(operation, name);
    int rc = -1;
    try {
        rc = body();
    } catch (...) {
        set_error("%s: out of memory.", operation);
        rc = -1;
    }
    banner_out(operation, name);
    return rc;
}

// For lists that depend on the selection: the context is asserted first, and a failure there sends
// no list request.
int asserted_list(VAULTEX_AccessContext* c, int code, const char* text, const char* summary,
                  const char* operation, int* count, VAULTEX_AccessItem** list) {
    return guarded(operation, nullptr, [&] {
        if (assert_context(c) != 0) return -1;
        return list_query(code, text, summary, operation, count, list);
    });
}

// Asks the connector for its current item after the assertion, so the answer reflects the
// context's names. The caller frees the returned copy; null means failure, which is why the code
// from guarded can be dropped.
char* current_item(VAULTEX_AccessContext* c, int code, const char* summary, const char* operation) {
    char* result = nullptr;
    guarded(operation, nullptr, [&] {
        if (assert_context(c) != 0) return -1;
        std::string reply;
        if (transact(code, "", RESPONSE_INFO, summary, operation, &reply) != 0) return -1;
        result = strdup(reply.c_str());
        return 0;
    });
    return result;
}

int create_item(VAULTEX_AccessContext* c, int code, const char* name, const char* summary,
                const char* operation) {
    return guarded(operation, name, [&] {
        if (assert_context(c) != 0) return -1;
        if (transact(code, name ? name : "", RESPONSE_OK, summary, operation) != 0) return -1;
        // Runs once the server has accepted the create. The new name replaces the old one, and
        // selections that belonged to the old container are cleared, or the next assertion would
        // look for them in the new one. A new project drops dataset and image but leaves the
        // category side alone; a new category group drops category and image. The connector is
        // told of the new selection at the next assertion.
        switch (code) {
            case CREATE_PROJECT:
                replace_name(c->image, nullptr);
                replace_name(c->dataset, nullptr);
                replace_name(c->project, name);
                break;
            case CREATE_DATASET:
                replace_name(c->image, nullptr);
                replace_name(c->dataset, name);
                break;
            case CREATE_CATEGORY_GROUP:
                replace_name(c->image, nullptr);
                replace_name(c->category, nullptr);
                replace_name(c->categoryGroup, name);
                break;
            default:
                replace_name(c->image, nullptr);
                replace_name(c->category, name);
                break;
        }
        return 0;
    });
}

}  // namespace

extern "C" {

VAULTEX_AccessContext* VAULTEX_AccessGetContext(void) {
    // Zeroed memory is a valid empty context: no names, and view 0, by project and dataset. The
    // caller releases it with VAULTEX_AccessFreeContext.
    return static_cast<VAULTEX_AccessContext*>(std::calloc(1, sizeof(VAULTEX_AccessContext)));
}

// Frees the five owned names with the context, so pointers taken from its fields end here too.
// Null is accepted.
void VAULTEX_AccessFreeContext(VAULTEX_AccessContext* c) {
    if (!c) return;
    std::free(c->project);
    std::free(c->dataset);
    std::free(c->categoryGroup);
    std::free(c->category);
    std::free(c->image);
    std::free(c);
}

int VAULTEX_AccessSelectProject(VAULTEX_AccessContext* c, const char* name) {
    return select_field(c, &VAULTEX_AccessContext::project, name, "VAULTEX_AccessSelectProject",
                        "Failed to select the Project.\n\nVAULTEX_AccessSelectProject: Invalid "
                        "context");
}

int VAULTEX_AccessSelectDataset(VAULTEX_AccessContext* c, const char* name) {
    return select_field(c, &VAULTEX_AccessContext::dataset, name, "VAULTEX_AccessSelectDataset",
                        "Failed to select the Dataset.\n\nVAULTEX_AccessSelectDataset: Invalid "
                        "context");
}

int VAULTEX_AccessSelectCategoryGroup(VAULTEX_AccessContext* c, const char* name) {
    return select_field(c, &VAULTEX_AccessContext::categoryGroup, name,
                        "VAULTEX_AccessSelectCategoryGroup",
                        "Failed to select a Category Group.\n\nVAULTEX_AccessSelectCategoryGroup: "
                        "Invalid context");
}

int VAULTEX_AccessSelectCategory(VAULTEX_AccessContext* c, const char* name) {
    return select_field(c, &VAULTEX_AccessContext::category, name, "VAULTEX_AccessSelectCategory",
                        "Failed to select a Category.\n\nVAULTEX_AccessSelectCategory: Invalid "
                        "context");
}

int VAULTEX_AccessSelectImage(VAULTEX_AccessContext* c, const char* name) {
    return select_field(c, &VAULTEX_AccessContext::image, name, "VAULTEX_AccessSelectImage",
                        "Failed to select an Image.\n\nVAULTEX_AccessSelectImage: Invalid context");
}

// Stores the view without a range check and sends nothing; it takes effect in the next image list
// request.
int VAULTEX_AccessSetImageView(VAULTEX_AccessContext* c, int view) {
    if (!c) {
        set_error("Failed to select a Category.\n\nVAULTEX_AccessSetImageView: Invalid context");
        return -1;
    }
    c->imageView = view;
    return 0;
}

// Projects are the top level and need no selection, so the context is ignored and may be null.
int VAULTEX_AccessGetProjects(VAULTEX_AccessContext*, int* count, VAULTEX_AccessItem** list) {
    return guarded("VAULTEX_AccessGetProjects", nullptr, [&] {
        return list_query(GET_PROJECT_LIST, "", "Failed to get a list of Projects.",
                          "VAULTEX_AccessGetProjects", count, list);
    });
}

int VAULTEX_AccessGetDatasets(VAULTEX_AccessContext* c, int* count, VAULTEX_AccessItem** list) {
    return asserted_list(c, GET_DATASET_LIST, "", "Failed to get a list of Datasets.",
                         "VAULTEX_AccessGetDatasets", count, list);
}

// Category groups head their own branch, independent of project and dataset, so this list skips
// the assertion as well.
int VAULTEX_AccessGetCategoryGroups(VAULTEX_AccessContext*, int* count, VAULTEX_AccessItem** list) {
    return guarded("VAULTEX_AccessGetCategoryGroups", nullptr, [&] {
        return list_query(GET_CATEGORY_GROUP_LIST, "", "Failed to get a list of Category Groups.",
                          "VAULTEX_AccessGetCategoryGroups", count, list);
    });
}

int VAULTEX_AccessGetCategories(VAULTEX_AccessContext* c, int* count, VAULTEX_AccessItem** list) {
    return asserted_list(c, GET_CATEGORY_LIST, "", "Failed to get a list of Categories.",
                         "VAULTEX_AccessGetCategories", count, list);
}

int VAULTEX_AccessGetImages(VAULTEX_AccessContext* c, int view, int* count,
                            VAULTEX_AccessItem** list) {
    return guarded("VAULTEX_AccessGetImages", nullptr, [&] {
        // The view is stored before the assertion, so an image list requested by a big assertion
        // uses the same view as the one below. This call also rejects a null context before its
        // fields are read.
        if (VAULTEX_AccessSetImageView(c, view) != 0) return -1;
        // View 0 needs both project and dataset, view 1 both category group and category. A
        // project without a dataset gives an empty list and success, with no request sent; other
        // view values skip this test.
        bool missing = view == 0 ? (!c->project || !c->dataset)
                                 : (view == 1 && (!c->categoryGroup || !c->category));
        if (missing) {
            if (count) *count = 0;
            if (list) *list = nullptr;
            return 0;
        }
        if (assert_context(c) != 0) return -1;
        return list_query(GET_IMAGE_LIST, view_text(view), "Failed to get a list of Images.",
                          "VAULTEX_AccessGetImages", count, list);
    });
}

// Searches independently of any selection, so there is no assertion. A null pattern is sent as an
// empty text.
int VAULTEX_AccessSearchImages(void*, const char* pattern, int* count, VAULTEX_AccessItem** list) {
    return guarded("VAULTEX_AccessSearchImages", nullptr, [&] {
        // A local count lets the trace report the number of hits even when the caller passes no
        // count pointer.
        int n = 0;
        int rc =
            list_query(SEARCH_IMAGE_ANNOTATIONS, pattern ? pattern : "",
                       "Failed to get a list of Images.", "VAULTEX_AccessSearchImages", &n, list);
        if (rc == 0) {
            if (count) *count = n;
            trace("Got %d images from the search\n", n);
        }
        return rc;
    });
}

char* VAULTEX_AccessGetCurrentProject(VAULTEX_AccessContext* c) {
    return current_item(c, GET_CURRENT_PROJECT, "Failed to get the current Project.",
                        "VAULTEX_AccessGetCurrentProject");
}

char* VAULTEX_AccessGetCurrentDataset(VAULTEX_AccessContext* c) {
    return current_item(c, GET_CURRENT_DATASET, "Failed to get the current Dataset.",
                        "VAULTEX_AccessGetCurrentDataset");
}

char* VAULTEX_AccessGetCurrentCategoryGroup(VAULTEX_AccessContext* c) {
    return current_item(c, GET_CURRENT_CATEGORY_GROUP, "Failed to get the current Category Group.",
                        "VAULTEX_AccessGetCurrentCategoryGroup");
}

char* VAULTEX_AccessGetCurrentCategory(VAULTEX_AccessContext* c) {
    return current_item(c, GET_CURRENT_CATEGORY, "Failed to get the current Category.",
                        "VAULTEX_AccessGetCurrentCategory");
}

// On success the context already points at the new project, so no separate select call is needed;
// the same holds for the three creates below.
int VAULTEX_AccessCreateProject(VAULTEX_AccessContext* c, const char* name) {
    return create_item(c, CREATE_PROJECT, name, "Failed to create a Project.",
                       "VAULTEX_AccessCreateProject");
}

int VAULTEX_AccessCreateDataset(VAULTEX_AccessContext* c, const char* name) {
    return create_item(c, CREATE_DATASET, name, "Failed to create a Dataset.",
                       "VAULTEX_AccessCreateDataset");
}

int VAULTEX_AccessCreateCategoryGroup(VAULTEX_AccessContext* c, const char* name) {
    return create_item(c, CREATE_CATEGORY_GROUP, name, "Failed to create a Category Group.",
                       "VAULTEX_AccessCreateCategoryGroup");
}

int VAULTEX_AccessCreateCategory(VAULTEX_AccessContext* c, const char* name) {
    return create_item(c, CREATE_CATEGORY, name, "Failed to create a Category.",
                       "VAULTEX_AccessCreateCategory");
}

}  // extern "C"
