// By-reference twins that do more than pass their arguments on: fixed-length
// string arguments, 1-based bounds, a renamed stream check.
#include <cstring>
#include <string>

#include "stream.hpp"

using namespace imfile;

extern "C" {

int imopen_(int* stream, const char* name, const char* attribute, int nameLength,
            int attributeLength) {
    // This comes before any character is read, so an oversized length is refused without touching
    // the strings.
    if (nameLength > 2040 || attributeLength > 34) {
        IM_ERR("IMOpen_ %d: file name is too long.\n", *stream);
        return 105;
    }
    std::string file;
    // The name ends at a NUL or at nameLength, whichever comes first. Blanks are kept, unlike in
    // the attribute, where "New file" becomes "New".
    for (int i = 0; name && i < nameLength && name[i]; ++i) file += name[i];
    std::string attr;
    for (int i = 0;
         attribute && i < attributeLength && i < 35 && attribute[i] && attribute[i] != ' '; ++i)
        attr += attribute[i];
    if (g_print_flag > 1) {
        IM_ERR("IMOpen_ %d: string lengths = %d, %d\n", *stream, nameLength, attributeLength);
        IM_ERR("> name: %s.\n> attrib: %s.\n", file.c_str(), attr.c_str());
    }
    return IMOpen(*stream, file.c_str(), attr.c_str());
}

int iwrhdr_(int* stream, const char* title, int* titleMode, float* min, float* max, float* mean) {
    // The buffer starts zeroed and at most IM_TITLE_BYTES - 1 characters are copied, so the last
    // byte remains a terminator even for a title without one. A null title gives an empty text.
    char text[IM_TITLE_BYTES] = {};
    if (title) std::strncpy(text, title, IM_TITLE_BYTES - 1);
    return IMWrHdr(*stream, text, *titleMode, *min, *max, *mean);
}

int iwrhdrc_(int* stream, const char* title, int* titleMode, float* min, float* max, float* mean) {
    return iwrhdr_(stream, title, titleMode, min, max, mean);
}

int iclden_(const float* buffer, int* rowLength, int* ignored, int* x0, int* x1, int* y0, int* y1,
            float* min, float* max, float* mean) {
    // Only the four bounds shift from 1-based to 0-based: columns 2 to 3 become 1 to 2. The row
    // length is a count and stays.
    return IMCalcDen(buffer, *rowLength, *ignored, *x0 - 1, *x1 - 1, *y0 - 1, *y1 - 1, min, max,
                     mean);
}

int itrexhdr2_(int* toStream, int* fromStream, int* zFirst, int* zLast, int* zStep,
               const int* waveFlags, int* tFirst, int* tLast, int* tStep) {
    IM_ERR("itrexhdr2: switch to itrexhdr3. Backwards compatibility enabled...\n");
    // The target is checked first, so its error code is returned when both streams are bad.
    if (int rc = IMCheckStream(*toStream, "IMTrExHdr2_")) return rc;
    if (int rc = IMCheckStream(*fromStream, "IMTrExHdr2_")) return rc;
    return IMTrExHdr4(*toStream, *fromStream, *zFirst, *zLast, *zStep, waveFlags, 5, *tFirst,
                      *tLast, *tStep, 0, 0);
}

}  // extern "C"
