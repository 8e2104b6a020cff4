// Point visits and panels of the Standard design: the visit specification
// checked against the marked points, the design's answer to point list
// changes, the panel grid and the grid the stage view draws.

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <string>
#include <vector>

#include "core/acq_helpers.h"
#include "core/ccd_record.h"
#include "experiment/design_reader.h"
#include "experiment/experiment_dialog.h"
#include "experiment/standard_designer.h"
#include "formkit/formkit.h"
#include "macro/macro_program.h"
#include "stage/panels.h"
#include "stage/stage_points.h"

namespace {

constexpr int kMaxVisitPoints = 4000;

long (*g_clock)(void) = nullptr;
long g_last_notice = -100;

long now() {
    return g_clock ? g_clock() : long(time(nullptr));
}

bool notice_recent() {
    return now() - g_last_notice <= 1;
}

const char* plural(int n) {
    return n == 1 ? " is" : "s are";
}

bool has_marked_point(int number) {
    for (int i = 0; gsStagePoint && i < giNumberStagePoints; i++)
        if (gsStagePoint[i].number == number) return true;
    return false;
}

int record_int(const int32_t* field, int fallback = 0) {
    return field ? int(*field) : fallback;
}

}  // namespace

extern "C" {

void vSetPointVisitClockForTests(long (*clock)(void)) {
    g_clock = clock;
    g_last_notice = -100;
}

void vParsePointVisitSpec(int update) {
    if (!iIsExperimentDialogShown()) return;
    StandardDesign& d = gsStandardDesign;
    bool short_of_points = false;
    if ((d.iPointVisiting && d.cVisitList[0]) || d.iPlateScan) {
        char spec[DESIGN_VISIT_LIST_SIZE];
        snprintf(spec, sizeof spec, "%.127s", d.cVisitList);
        std::vector<int> table(kMaxVisitPoints);
        int count = 0;
        if (iExpandListSpec(spec, kMaxVisitPoints, table.data(), &count, 1) != 0) {
            WMConfirmError("Point Visit specification string \"%s\"\nis malformed.", spec);
            return;
        }
        d.iNumVisitPoints = count;
        if (ccdstruct && ccdstruct->iDebugFlag) printf("Number of points to visit = %d.\n", count);
        if (count > 0 && giNumberStagePoints >= count) {
            std::string missing;
            int listed = 0;
            for (int i = 0; i < count; i++) {
                if (has_marked_point(table[i])) continue;
                char number[16];
                snprintf(number, sizeof number, "%d", table[i]);
                missing += number;
                missing += ++listed % 10 == 0 ? "\n" : " ";
            }
            if (listed > 0) {
                vShowWarningThrottled(
                    ("The following points are not in the\nactive Marked Point list:\n" + missing)
                        .c_str());
                short_of_points = true;
            }
        } else {
            if (!d.iPlateScan && !notice_recent()) {
                if (giNumberStagePoints <= 0)
                    WMShowWarning(
                        "There is an open experiment requesting Point\nVisiting, but the Marked "
                        "Point list is empty.");
                else
                    WMShowWarning(
                        "There is an open experiment requesting Point Visiting.\n\n%d point%s "
                        "being requested, but only\n%d point%s in the Marked Point list",
                        count, plural(count), giNumberStagePoints, plural(giNumberStagePoints));
            }
            short_of_points = true;
        }
        snprintf(d.cVisitList, sizeof d.cVisitList, "%s", spec);
        if (short_of_points) {
            if (!notice_recent()) {
                vSetDesignModified(1);
                g_last_notice = now();
            }
            return;
        }
    } else {
        d.iNumVisitPoints = 0;
    }
    if (update) {
        vUpdateDesignFileSize();
        if (iStandardDesignerBuilt()) WMUpdateGroup(DESIGN_GROUP_POINTS);
        vSetDesignModified(1);
    }
}

void vPointListChanged(void) {
    if (!iIsExperimentDialogShown()) return;
    const StandardDesign& d = gsStandardDesign;
    if (d.iPointVisiting) {
        if (strcasecmp(d.cVisitList, "all") != 0) vSetDesignModified(1);
        if (d.iPlateScan) vSetDesignModified(1);
    } else if (d.iPlateScan) {
        vSetDesignModified(1);
    }
    if (giNumberStagePoints <= 0) vSetDesignModified(1);
    vUpdateDesignFileSize();
}

int iUpdatePanelGridOf(StandardDesign* design) {
    if (!design) return 1;
    StandardDesign& d = *design;
    if (d.iPanels) {
        d.iGridImageWidth = record_int(nx);
        d.iGridImageHeight = record_int(ny);
        d.iGridBinning = record_int(giActiveBinning, 1);
        d.iGridLens = record_int(giActiveLens);
        d.fGridMagnification = gfScopeMag ? *gfScopeMag : 1.0f;
        int columns = 1, rows = 1;
        iCalcPanelGrid(d.iPanelOverlap, d.iPanelOverlap, d.iGridImageWidth, d.iGridImageHeight,
                       &columns, &rows, d.fPanelStartX, d.fPanelStartY, d.fPanelEndX, d.fPanelEndY,
                       nullptr);
        d.iGridCols = columns;
        d.iGridRows = rows;
    }
    return 1;
}

int iUpdatePanelGrid(void) {
    iUpdatePanelGridOf(&gsStandardDesign);
    // The grid text and the re-centring label follow the design.
    vRefreshDesignerForm();
    return 1;
}

int iGetPanelCollectionLayout(float* centreX, float* centreY, int* columns, int* rows,
                              float* separationX, float* separationY) {
    StandardDesign& d = gsStandardDesign;
    if (!iStandardDesignerBuilt() || !standard_designer::panels_tab_shown()) return 0;
    int grid_columns = 1, grid_rows = 1;
    iCalcPanelGrid(d.iPanelOverlap, d.iPanelOverlap, d.iGridImageWidth, d.iGridImageHeight,
                   &grid_columns, &grid_rows, d.fPanelStartX, d.fPanelStartY, d.fPanelEndX,
                   d.fPanelEndY, nullptr);
    d.iGridCols = grid_columns;
    d.iGridRows = grid_rows;
    vRefreshDesignerForm();
    if (!d.iPanels || (grid_columns <= 1 && grid_rows <= 1) || !d.iShowGrid) return 0;
    const float separation = -(float(d.iPanelOverlap) * fGetPixelSizeUm());
    if (centreX)
        *centreX =
            fminf(d.fPanelStartX, d.fPanelEndX) + fabsf(d.fPanelEndX - d.fPanelStartX) / 2.0f;
    if (centreY)
        *centreY =
            fminf(d.fPanelStartY, d.fPanelEndY) + fabsf(d.fPanelEndY - d.fPanelStartY) / 2.0f;
    if (columns) *columns = grid_columns;
    if (rows) *rows = grid_rows;
    if (separationX) *separationX = separation;
    if (separationY) *separationY = separation;
    return 1;
}

}  // extern "C"
