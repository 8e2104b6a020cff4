// Outside bytes as a note file (every record kept must be one the setters
// would take) and as a resource defaults file (every value type looked up).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/notes.hpp"
#include "formkit/notes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (!in) return 0;
        formkit::NoteList list;
        list.read(in);
        std::fclose(in);
        // Every record read holds what the setters accept.
        for (const WMNoteRecord* r = list.head; r; r = r->next) {
            if (!formkit::valid_note_key(r->key) || r->count < 0) std::abort();
            for (int i = 0; r->kind == WM_NOTE_TEXT && i < r->count; i++)
                if (!r->texts[i] || std::strlen(r->texts[i]) > WM_NOTE_TEXT_MAX) std::abort();
        }
    }
    {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        if (!in) return 0;
        QENSetResEnv("viewer", 2, "/nonexistent/qendefault");
        float floats[4];
        long longs[4];
        char text[WM_NOTE_TEXT_MAX + 1];
        get_qen_def(in, "width", floats, WM_RES_FLOAT, 4);
        get_qen_def(in, "width", longs, WM_RES_LONG, 4);
        get_qen_def(in, "name", text, WM_RES_TEXT, 3);
        std::fclose(in);
    }
    return 0;
}
