// Image-log notes as far as this build keeps image logs: none are written.
// Weak, so that the image-log module's own definitions take their place.

#include <cstdarg>

extern "C" {

__attribute__((weak)) int iAddLogNotef(const char*, ...) {
    return 0;
}

__attribute__((weak)) int iAddLogNoteCurrentPtf(const char*, ...) {
    return 0;
}

}  // extern "C"
