// The by-reference string-set forms: the texts arrive as one string with "~"
// between them.

#include <string>
#include <vector>

#include "imwin/window_interface.h"

namespace {

// The first n texts of the joined string; missing ones are empty.
std::vector<std::string> split_texts(const char* joined, int n) {
    // The size is fixed at n from the start, so the result has n entries however few texts the
    // string holds. An n of 0 or less gives an empty vector.
    std::vector<std::string> texts(size_t(n > 0 ? n : 0));
    if (!joined) return texts;
    const char* p = joined;
    // For n = 4, "a~~b" gives "a", "", "b" and "": two adjacent separators enclose an empty text.
    // For n = 1 the loop ends after "a" and the rest is ignored.
    for (size_t i = 0; i < texts.size(); ++i) {
        const char* end = p;
        while (*end && *end != '~') ++end;
        texts[i].assign(p, end);
        // The end of the string must stop the loop here, because end + 1 would lie beyond the
        // terminator.
        if (!*end) break;
        p = end + 1;
    }
    return texts;
}

// Calls add with the list of the split texts.
template <typename Add>
int with_texts(const char* joined, int n, Add add) {
    // This vector owns the characters that the pointers in list refer to, and it is complete
    // before the first c_str() is taken. The pointers end with this call, so add must finish its
    // use of them before it returns.
    std::vector<std::string> texts = split_texts(joined, n);
    std::vector<const char*> list;
    for (const std::string& text : texts) list.push_back(text.c_str());
    // The list is null just when n is 0 or less. A null joined string with n = 2 still gives two
    // pointers to empty strings.
    return add(list.empty() ? nullptr : list.data());
}

}  // namespace

int iwgraddmultstr5d_(int* stream, const float* positions, int* wave, int* time, int* n,
                      int* slotSize, const char* texts, int* userValue, const int* colours) {
    // The same *n sizes the split and is passed on as the count, so a positive count matches the
    // length of the list.
    return with_texts(texts, *n, [&](const char* const* list) {
        return IWGrAddMultStr5D(*stream, positions, *wave, *time, *n, *slotSize, list, *userValue,
                                colours);
    });
}

int iwgraddmultstr3d_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                      int* userValue, const int* colours) {
    return with_texts(texts, *n, [&](const char* const* list) {
        return IWGrAddMultStr3D(*stream, positions, list, *n, *slotSize, *userValue, colours);
    });
}

int iwgraddmultstr2d_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                      int* userValue, const int* colours) {
    return with_texts(texts, *n, [&](const char* const* list) {
        return IWGrAddMultStr2D(*stream, positions, list, *n, *slotSize, *userValue, colours);
    });
}

int iwgraddmultstr_(int* stream, const float* positions, const char* texts, int* n, int* slotSize,
                    int* userValue, const int* colours) {
    return with_texts(texts, *n, [&](const char* const* list) {
        return IWGrAddMultStr(*stream, positions, list, *n, *slotSize, *userValue, colours);
    });
}
