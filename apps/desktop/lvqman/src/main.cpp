// LVQman: the per-user processing-queue manager.
#include "formkit/formkit.h"
#include "lvqman.hpp"

int main(int argc, char** argv) {
    int status = lvqman::Start(argc, argv);
    if (status != lvqman::kRunLoop) return status;
    WMAppMainLoop();
    return 0;
}
