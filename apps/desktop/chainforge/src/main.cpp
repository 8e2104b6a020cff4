// ChainForge: the stand-alone task builder.
#include <cstdio>
#include <exception>

#include "chainforge.hpp"
#include "formkit/formkit.h"

// Enters the event loop only when Start returns kRunLoop; another status becomes the exit code,
// and an escaping exception is printed on standard error and ends in -1.
int main(int argc, char** argv) {
    try {
        int status = chainforge::Start(argc, argv);
        if (status != chainforge::kRunLoop) return status;
        WMAppMainLoop();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ChainForge: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "ChainForge: unexpected error\n");
    }
    return -1;
}
