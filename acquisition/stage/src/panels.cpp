// Panel mosaics: the grid, its serpentine walk and the keywords PANEL,
// FIRSTPANEL and NEXTPANEL.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "controller_client/pctalk.h"
#include "core/ccd_record.h"
#include "formkit/formkit.h"
#include "core/macro_run_state.h"
#include "stage/panels.h"
#include "stage/stage_keywords.h"
#include "stage/stage_points.h"
#include "stage/stage_view.h"
#include "stage_internal.hpp"

namespace {

// The one mosaic of the program: the corners and overlaps given by PANEL, the grid worked out from
// them and the place in the walk. It owns positions, which iCalcPanelGrid allocates with malloc,
// so the array must be released with free before the pointer is replaced. The matrix scan borrows
// index, row and column through set_panel_position.
struct PanelMosaic {
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    int xoverlap = 0, yoverlap = 0;
    int columns = 0, rows = 0, count = 0;
    float* positions = nullptr;  // count (x, y) pairs in walk order
    int index = 0, row = -1, column = -1;
};

PanelMosaic g_mosaic;

int image_nx() {
    return nx ? *nx : 0;
}
int image_ny() {
    return ny ? *ny : 0;
}

// Recomputes the grid from the stored corners and overlaps. If the allocation fails, positions is
// null while count stays above zero, so the walk must test the pointer and not the count alone.
void compute_grid() {
    std::free(g_mosaic.positions);
    g_mosaic.positions = nullptr;
    iCalcPanelGrid(g_mosaic.xoverlap, g_mosaic.yoverlap, image_nx(), image_ny(), &g_mosaic.columns,
                   &g_mosaic.rows, g_mosaic.x1, g_mosaic.y1, g_mosaic.x2, g_mosaic.y2,
                   &g_mosaic.positions);
    g_mosaic.count = g_mosaic.columns * g_mosaic.rows;
}

bool experiment_visits_points() {
    return iGetMacroRunning() && iGetMacroNumPoints() > 0;
}

// Most panels along one side; larger grids are cut there.
constexpr int kMaxPanelsAlong = 1000;

// Panels per dimension: the extent plus one image, in steps, rounded up.
int panels_along(float extent, float image, float step) {
    // Example: extent 150, image 100 and step 90 give a span of 250 and 2.78 steps. The cast
    // yields 2, two steps cover 180, and so the result is 3.
    if (extent < 0.0001f) return 1;
    const float span = image + extent;
    const float steps = span / step;
    // Written as a negation so that a quotient that is not a number also lands on the cap.
    // Infinite or huge quotients do too, before the cast to int, which could not hold them.
    if (!(steps < float(kMaxPanelsAlong))) return kMaxPanelsAlong;
    int n = static_cast<int>(steps);
    if (static_cast<float>(n) * step < span) ++n;
    return n < 1 ? 1 : n;
}

// The sign with which the walk steps from the first corner towards the second. 0 keeps that
// coordinate at the centre.
int direction(float from, float to) {
    return from < to ? 1 : (from > to ? -1 : 0);
}

// Up to two ";"-separated commands of a FIRSTPANEL/NEXTPANEL argument.
void run_panel_commands(const std::string& text, const char* keyword) {
    size_t at = 0;
    for (int n = 0; n < 2 && at <= text.size(); ++n) {
        size_t end = text.find(';', at);
        if (end == std::string::npos) end = text.size();
        const std::string command = text.substr(at, end - at);
        at = end + 1;
        if (command.find_first_not_of(" \t") == std::string::npos) continue;
        if (stage::debug_on())
            std::printf("%s encountered AF/SL command %s\n", keyword, command.c_str());
        // The command goes through "%s" so that a percent sign typed by the user is not taken as a
        // format.
        stage::send("%s", command.c_str());
    }
}

// The emulator has no stage to ask, so the requested position is stored as the current one.
// Otherwise the position is asked for with GETXYZ.
void read_back(float x, float y) {
    if (iPCIsEmulator()) {
        stage::x() = x;
        stage::y() = y;
    } else {
        stage::notify("GETXYZ");
    }
    vDrawStageView();
}

// Moves to the current panel and runs the argument's commands; false when
// the move failed.
bool visit_panel(const std::string& text, const char* keyword) {
    // The caller must have checked that positions exists and that index is below count, as nothing
    // is tested here.
    const float px = g_mosaic.positions[2 * g_mosaic.index];
    const float py = g_mosaic.positions[2 * g_mosaic.index + 1];
    int lmc = 1;
    K3DGetCurrentLMCState(&lmc);
    if (!iPCIsEmulator() && !stage::controller("AXY,%.3f,%.3f,%d", double(px), double(py), lmc))
        return false;
    read_back(px, py);
    run_panel_commands(text, keyword);
    // The position is refreshed a second time because the commands that ran in between may have
    // moved the stage.
    read_back(px, py);
    return true;
}

std::string text_of(void* args) {
    return args ? static_cast<const char*>(args) : "";
}

}  // namespace

namespace stage {

void process_events() {
    WMServePendingEvents();
}

void set_panel_position(int index, int row, int column) {
    g_mosaic.index = index;
    g_mosaic.row = row;
    g_mosaic.column = column;
}

}  // namespace stage

extern "C" {

// Works out the grid size and, when positions is given, the centre of each panel in walk order.
// The caller owns the array and frees it with free. Returns 1 when an overlap leaves no forward
// step, in which case the grid falls back to a single panel, and 0 otherwise. Corners that
// coincide give one panel and 0 whatever the overlap.
int iCalcPanelGrid(int xOverlap, int yOverlap, int nxp, int nyp, int* columns, int* rows, float x1,
                   float y1, float x2, float y2, float** positions) {
    const float p = fGetPixelSizeUm();
    const float step_x = p * (float(nxp) - float(xOverlap)),
                step_y = p * (float(nyp) - float(yOverlap));
    const float w = std::fabs(x2 - x1), h = std::fabs(y2 - y1);
    int result = 0, cols = 1, rws = 1;
    if (w < 0.0001f && h < 0.0001f) {
        // one panel
    } else if (xOverlap >= nxp || yOverlap >= nyp) {
        result = 1;
    } else {
        cols = panels_along(w, float(nxp) * p, step_x);
        rws = panels_along(h, float(nyp) * p, step_y);
    }
    if (columns) *columns = cols;
    if (rows) *rows = rws;
    if (!positions) return result;

    const int dir_x = direction(x1, x2), dir_y = direction(y1, y2);
    float cx = std::fmin(x1, x2) + w / 2, cy = std::fmin(y1, y2) + h / 2;
    const int matched = iGetLastMatchedStagePoint();
    // During an experiment that visits points the mosaic keeps its size but is moved onto the
    // point matched last.
    if (experiment_visits_points() && matched >= 0 && matched < giNumberStagePoints) {
        cx = gsStagePoint[matched].x;
        cy = gsStagePoint[matched].y;
    }
    float* out = static_cast<float*>(std::malloc(sizeof(float) * 2 * size_t(cols) * size_t(rws)));
    *positions = out;
    if (!out) return result;
    // Starts half the grid away from the centre: three columns with step 90 about 0 start at -90
    // and go on to 0 and 90.
    float x = cx - float(cols - 1) * step_x / 2 * float(dir_x);
    float y = cy - float(rws - 1) * step_y / 2 * float(dir_y);
    int row_dir = dir_x;
    for (int r = 0, k = 0; r < rws; ++r) {
        for (int c = 0; c < cols; ++c, ++k) {
            out[2 * k] = x;
            out[2 * k + 1] = y;
            // x moves between panels but not after the last one of a row. The next row therefore
            // starts at the same x and, with row_dir reversed, runs back: 90, 0, -90.
            if (c + 1 < cols) x += float(row_dir) * step_x;
        }
        row_dir = -row_dir;
        y += float(dir_y) * step_y;
    }
    return result;
}

int iGetCurrentPanelRow(void) {
    return g_mosaic.row;
}
int iGetCurrentPanelColumn(void) {
    return g_mosaic.column;
}
int iGetCurrentPanelIndex(void) {
    return g_mosaic.index;
}
int iGetPanelCount(void) {
    return g_mosaic.count;
}

void vResetPanelPosition(void) {
    g_mosaic.row = -1;
    g_mosaic.column = -1;
    g_mosaic.index = 0;
}

// The array is freed first because the assignment overwrites the only pointer to it.
void vClearPanelDefinition(void) {
    std::free(g_mosaic.positions);
    g_mosaic = PanelMosaic{};
}

void vPanel_com(void* args) {
    const std::string text = text_of(args);
    float v[4] = {};
    int overlap[2] = {}, count = -1;
    int n = 0;
    // Six numbers with five separators take at least 11 characters, so a shorter text cannot be a
    // full definition and goes straight to the syntax error.
    if (text.size() > 10) {
        n = std::sscanf(text.c_str(), "%f,%f,%f,%f,%d,%d,%d", &v[0], &v[1], &v[2], &v[3],
                        &overlap[0], &overlap[1], &count);
        if (n != 6 && n != 7) {
            count = -1;
            n = std::sscanf(text.c_str(), "%f %f %f %f %d %d %d", &v[0], &v[1], &v[2], &v[3],
                            &overlap[0], &overlap[1], &count);
        }
    }
    // Corners that are no numbers, or too far apart to measure, would be
    // sent to the stage as such.
    const bool finite = std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) &&
                        std::isfinite(v[3]) && std::isfinite(v[2] - v[0]) &&
                        std::isfinite(v[3] - v[1]);
    if ((n != 6 && n != 7) || !finite) {
        stage::error("Syntax error, use: PANEL X1 Y1 X2 Y2 XOVERLAP YOVERLAP");
        stage::set_status(-1);
        return;
    }
    // An overlap equal to the image size is refused as well, because the step between panels would
    // be zero. The mosaic defined before stays as it was.
    if (overlap[0] >= image_nx() || overlap[1] >= image_ny()) {
        stage::error("Stitch error: the overlap is larger than the image size.");
        stage::set_status(-1);
        return;
    }
    g_mosaic.x1 = v[0];
    g_mosaic.y1 = v[1];
    g_mosaic.x2 = v[2];
    g_mosaic.y2 = v[3];
    g_mosaic.xoverlap = overlap[0];
    g_mosaic.yoverlap = overlap[1];
    compute_grid();
    vResetPanelPosition();
    // The optional seventh number is the panel count the experiment was designed with. A different
    // result now, for instance after a change of pixel size or image size, fails the command, but
    // the new mosaic remains defined.
    if (n == 7 && count >= 0 && count != g_mosaic.count) {
        stage::error(
            "Panel collection conditions have changed.\nRedesign the experiment and try again.");
        stage::set_status(-1);
    }
}

void vFirstPanel_com(void* args) {
    const std::string text = text_of(args);
    g_mosaic.index = 0;
    g_mosaic.row = 0;
    g_mosaic.column = 0;
    if (g_mosaic.count < 1) {
        stage::set_status(-1);
        return;
    }
    // Centred on the point being visited.
    if (experiment_visits_points()) compute_grid();
    if (!g_mosaic.positions) {
        stage::set_status(-1);
        return;
    }
    visit_panel(text, "FIRSTPANEL");
}

void vNextPanel_com(void* args) {
    const std::string text = text_of(args);
    if (!g_mosaic.positions) {
        stage::set_status(-1);
        return;
    }
    // An index equal to count means that the walk is complete. With 4 panels, calls after
    // FIRSTPANEL visit 1, 2 and 3, the next one returns without a move, and one more goes back to
    // panel 0 and reports failure.
    g_mosaic.index++;
    bool restarted = false;
    if (g_mosaic.index < 0 || g_mosaic.index > g_mosaic.count) {
        // A walk that over-runs its panels starts over and reports failure.
        g_mosaic.index = 0;
        restarted = true;
        stage::set_status(-1);
    } else if (g_mosaic.index == g_mosaic.count) {
        return;
    }
    // Row and column come from the walk order. As the rows alternate in direction, column 0 of an
    // odd row lies at the opposite side from column 0 of row 0.
    g_mosaic.row = g_mosaic.index / g_mosaic.columns;
    g_mosaic.column = g_mosaic.index % g_mosaic.columns;
    visit_panel(text, "NEXTPANEL");
    // Set again because the move and the panel's commands have run since, so that the failure is
    // the last status this keyword leaves.
    if (restarted) stage::set_status(-1);
}

}  // extern "C"
