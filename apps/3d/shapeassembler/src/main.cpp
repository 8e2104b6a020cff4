// ShapeAssembler ("3D Object Builder"): builds 3D objects from the polygons
// of an image window's sections; the program's start.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formkit/menus.h"
#include "imwin/window_graphics.h"
#include "runutils/ct_run_utils.h"
#include "shape_app.hpp"

namespace shapeassembler::ui {

namespace {

// Identifier returned by WMAddSignal. It must be set before on_quit_signal is registered, which is
// why main calls WMAddSignal first.
int quit_signal = -1;
// Only passes on that the signal came. The quitting shows dialogs and takes locks, which a signal
// handler must not do, so quit_signal_proc does it from the main loop.
void on_quit_signal(int) {
    WMNoticeSignal(quit_signal);
}
void quit_signal_proc(void*) {
    shape_quit();
}

}  // namespace

}  // namespace shapeassembler::ui

int main(int argc, char** argv) {
    using namespace shapeassembler::ui;
    try {
        App& a = app();
        const char* by_wave = std::getenv("LV_COLOR_OBJS_BY_WAVE");
        // A value starting with f or n, such as "no", turns colouring by wave off. strchr also
        // finds the terminating zero, so the last test keeps an empty value from counting as a
        // match.
        if (by_wave && std::strchr("fFnN", by_wave[0]) && by_wave[0]) a.color_by_wave = 0;
        if (IWAttach() != 1) {
            std::printf("Celestor must be running\n");
            return -1;
        }
        IMAlPrt(0);
        // The starting directory is LV_DATA if set and not empty, else the working directory, else
        // ".".
        const char* data = std::getenv("LV_DATA");
        if (data && *data)
            std::snprintf(a.directory, sizeof a.directory, "%s", data);
        else if (!getcwd(a.directory, sizeof a.directory))
            std::snprintf(a.directory, sizeof a.directory, ".");
        build_window();
        if (argc > 1) {
            std::snprintf(a.input, sizeof a.input, "%s", argv[1]);
            input_image_opened();
        }
        WMDisplay();
        quit_signal = WMAddSignal(quit_signal_proc, nullptr);
        CTRunRegisterPgm("ShapeAssembler", a.shell, on_quit_signal);
        WMAppMainLoop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ShapeAssembler: %s\n", e.what());
        return 1;
    }
    return 0;
}
