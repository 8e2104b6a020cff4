// Plate types from the scan-overlay list and databases, well names, the
// plate/stage mapping and the well-state table.

#include "stage/scan_overlays.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formkit/formkit.h"
#include "imwin/session.h"
#include "stage/stage_points.h"
#include "stage_internal.hpp"

namespace {

// fgets hands back a longer line in pieces of 79 characters, and each piece is then tested as a
// line of its own.
constexpr int kLineMax = 80;  // 79 characters and the NUL

// Owns the name string of each plate through a raw pointer, so an entry may be dropped only after
// free_plate. The well functions look plates up here without loading the list first.
std::vector<ScanOverlay> g_plates;
bool g_loaded = false;
int g_current = 0;

// Row by row: the well at (row, column) sits at row * columns + column.
std::vector<WellState> g_wells;
int g_wells_type = 0;  // the type the table was built for
int g_modified = 0;
int g_synced = 0;

// Focus tests choose a plate type without a list.
int g_forced_type = 0;

// The base directory goes in front of "/config/"; if none is written to the buffer, the path
// starts at "/config/".
std::string config_path(const char* name) {
    char base[256] = "";
    IWRetBaseDirectory(base);
    return std::string(base) + "/config/" + name;
}

// Tests a prefix only: what follows the key, such as blanks before the "=", does not matter.
bool starts(const char* line, const char* key) {
    return std::strncmp(line, key, std::strlen(key)) == 0;
}

// The text after the first "=", or "" when there is none.
const char* value_of(const char* line) {
    const char* eq = std::strchr(line, '=');
    return eq ? eq + 1 : "";
}

int int_value(const char* line) {
    return std::atoi(value_of(line));
}

// Malformed values, and numbers that are not finite, read as 0.
float float_value(const char* line) {
    const double v = std::atof(value_of(line));
    // The range test comes before the cast because converting a double beyond the float range is
    // undefined: "1e39" exceeds FLT_MAX and gives 0.
    return std::isfinite(v) && std::fabs(v) <= FLT_MAX ? static_cast<float>(v) : 0.0f;
}

// The most rows or columns a plate may have: the well table holds one entry
// per well.
constexpr long kMaxWellsPerSide = 2000;

// Columns or Rows: a whole number of 1 to kMaxWellsPerSide, else 0.
int count_value(const char* line) {
    // strtol clamps on overflow instead of wrapping, so an enormous number still fails the range
    // test and gives 0.
    const long v = std::strtol(value_of(line), nullptr, 10);
    return v >= 1 && v <= kMaxWellsPerSide ? static_cast<int>(v) : 0;
}

void free_plate(ScanOverlay& plate) {
    std::free(plate.name);
    plate.name = nullptr;
}

// The plate types the list offers, in file order.
std::vector<int> read_list(std::FILE* file) {
    // Type numbers count only after a "Format" line with the value 2; before that, or under
    // another format, they are skipped. Duplicates are kept.
    std::vector<int> numbers;
    char line[kLineMax];
    int format = 0;
    while (std::fgets(line, sizeof line, file)) {
        if (starts(line, "Format"))
            format = int_value(line);
        else if (format == 2 && starts(line, "Type Number"))
            numbers.push_back(int_value(line));
    }
    return numbers;
}

// Fills `plate` from the description of its type in `path`; true when the
// type occurs there.
bool read_entry(const std::string& path, ScanOverlay& plate) {
    // A database that cannot be opened counts as one without the type, so the caller can go on to
    // the next file. `plate` is changed only once its type has been found.
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) return false;
    char line[kLineMax];
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        if (starts(line, "Type Number")) {
            // The next "Type Number" line ends the wanted entry, so the first entry for a type is
            // the one used.
            if (found) break;
            found = int_value(line) == plate.typeNumber;
            continue;
        }
        if (!found) continue;
        // Without this the plate name would keep the line's newline.
        line[std::strcspn(line, "\n")] = '\0';
        if (starts(line, "Name")) {
            const char* v = value_of(line);
            while (*v == ' ' || *v == '\t') ++v;
            // An entry may repeat "Name": the last one wins and the earlier copy is released.
            std::free(plate.name);
            plate.name = strdup(v);
        } else if (starts(line, "Origin X")) {
            plate.originX = float_value(line);
        } else if (starts(line, "Origin Y")) {
            plate.originY = float_value(line);
        } else if (starts(line, "Size X")) {
            plate.sizeX = float_value(line);
        } else if (starts(line, "Size Y")) {
            plate.sizeY = float_value(line);
        } else if (starts(line, "Spacing X")) {
            plate.spacingX = float_value(line);
        } else if (starts(line, "Spacing Y")) {
            plate.spacingY = float_value(line);
        } else if (starts(line, "Columns")) {
            plate.firstColumn = 0;
            // A count of 12 gives columns 0 to 11. A rejected count gives lastColumn -1, which
            // columns_of turns into 0 columns. With no "Columns" line at all, the zeroed plate has
            // one column.
            plate.lastColumn = count_value(line) - 1;
        } else if (starts(line, "Rows")) {
            const int rows = count_value(line);
            plate.firstRow = 0;
            plate.lastRow = rows - 1;
            // The shape is derived from the row count: 6 to 9 rows mark the plate as circular,
            // which makes iFitsScanOverlay test the diagonal instead of the two sides.
            plate.circular = rows >= 6 && rows <= 9;
        } else if (starts(line, "Label")) {
            plate.label = int_value(line);
        }
    }
    std::fclose(file);
    return found;
}

int columns_of(const ScanOverlay& p) {
    const int n = p.lastColumn - p.firstColumn + 1;
    return n > 0 ? n : 0;
}

int rows_of(const ScanOverlay& p) {
    const int n = p.lastRow - p.firstRow + 1;
    return n > 0 ? n : 0;
}

}  // namespace

extern "C" {

// Loads once and returns 1 from then on. A failed load leaves g_loaded false, so the next call
// reads the files again and repeats the warnings.
int iLoadScanOverlays(void) {
    if (g_loaded) return 1;
    const std::string list_path = config_path("scan_overlays.txt");
    std::FILE* list = std::fopen(list_path.c_str(), "r");
    if (!list) return 0;
    const std::vector<int> numbers = read_list(list);
    std::fclose(list);
    if (numbers.empty()) return 0;

    const std::string custom = config_path("scan_overlays_custom_db.txt");
    const std::string standard = config_path("scan_overlays_standard_db.txt");
    std::vector<ScanOverlay> plates;
    bool any = false;
    for (int number : numbers) {
        if (stage::debug_on()) std::printf("Found Plate Number %d\n", number);
        ScanOverlay plate{};
        plate.typeNumber = number;
        // The custom database is asked first, and its entry hides a standard one of the same type;
        // the two are not merged.
        if (read_entry(custom, plate) || read_entry(standard, plate)) {
            any = true;
        } else {
            WMShowWarning(
                "Could not find an entry for plate type %d in the\n"
                "custom or standard scan overlay database file.\n\n"
                "Check configuration file %s",
                number, list_path.c_str());
            // Type 0 marks the plate for removal in the loop below.
            plate.typeNumber = 0;
        }
        // Later code such as iGetScanOverlayNames copies the name without a null test, so each
        // plate gets at least an empty one.
        if (!plate.name) plate.name = strdup("");
        plates.push_back(plate);
    }
    std::vector<ScanOverlay> kept;
    for (ScanOverlay& plate : plates) {
        if (plate.typeNumber < 1)
            free_plate(plate);
        else
            kept.push_back(plate);
    }
    // Plates that were not kept have been freed by now, so this return leaves nothing allocated
    // and g_plates untouched.
    if (!any || kept.empty()) return 0;
    g_plates = std::move(kept);
    g_loaded = true;
    g_current = 0;
    int wanted = 0;
    // The setting holds a type number, not an index. If no plate has that type, the first plate
    // stays current.
    if (IWGetConfigInt("K3D_PLATE_OVERLAY", &wanted) == 1) {
        for (size_t i = 0; i < g_plates.size(); ++i)
            if (g_plates[i].typeNumber == wanted) {
                g_current = static_cast<int>(i);
                break;
            }
    }
    return 1;
}

// The name is a fresh copy from strdup that the caller must free. When there is no current plate
// the result is 0 and *name is not written.
int iGetCurrentPlateType(char** name) {
    // Tested first, so a forced type wins even over a loaded list.
    if (g_forced_type > 0) {
        if (name) *name = strdup("");
        return g_forced_type;
    }
    const ScanOverlay* plate = psGetCurrentScanOverlay();
    if (!plate) return 0;
    if (name) *name = strdup(plate->name ? plate->name : "");
    return plate->typeNumber;
}

// The caller frees each string and then the array. The array has n + 1 zeroed slots, so it also
// ends in a null pointer.
int iGetScanOverlayNames(int* count, char*** names) {
    if (!iLoadScanOverlays()) {
        if (count) *count = 0;
        if (names) *names = nullptr;
        return 0;
    }
    const int n = static_cast<int>(g_plates.size());
    if (count) *count = n;
    if (names) {
        char** out = static_cast<char**>(std::calloc(n + 1, sizeof(char*)));
        for (int i = 0; out && i < n; ++i) out[i] = strdup(g_plates[i].name);
        *names = out;
    }
    return n;
}

// Does not load the list: before a successful iLoadScanOverlays the result is null with a count of
// 0. The pointer holds until vResetScanOverlays.
const ScanOverlay* psGetScanOverlays(int* count) {
    if (count) *count = static_cast<int>(g_plates.size());
    return g_plates.empty() ? nullptr : g_plates.data();
}

int iGetCurrentPlateIndex(void) {
    return g_current;
}

int iSetCurrentPlateIndex(int index) {
    // Before the list is loaded there are no plates, so each index is refused.
    if (index < 0 || index >= static_cast<int>(g_plates.size())) return 0;
    g_current = index;
    return 1;
}

const ScanOverlay* psFindScanOverlay(int typeNumber) {
    for (const ScanOverlay& plate : g_plates)
        if (plate.typeNumber == typeNumber) return &plate;
    return nullptr;
}

// Loads the list on first use, unlike psFindScanOverlay, which searches only what is already
// loaded.
const ScanOverlay* psGetCurrentScanOverlay(void) {
    if (!iLoadScanOverlays()) return nullptr;
    if (g_current < 0 || g_current >= static_cast<int>(g_plates.size())) return nullptr;
    return &g_plates[g_current];
}

int iFitsScanOverlay(float width, float height) {
    const ScanOverlay* plate = psGetCurrentScanOverlay();
    // With no current plate there is no size to exceed, so anything fits.
    if (!plate) return 1;
    // On a circular plate sizeX serves as the diameter and the rectangle's diagonal must not
    // exceed it: 30 by 40 has a diagonal of 50 and needs sizeX of at least 50.
    if (plate->circular) return std::hypot(width, height) <= plate->sizeX ? 1 : 0;
    return width <= plate->sizeX && height <= plate->sizeY ? 1 : 0;
}

// Row and column count from 0. The result lies in one static buffer that the next call overwrites,
// so copy it to keep it. An unknown type or a negative row gives "".
const char* pcWellName(int typeNumber, int row, int column) {
    static char name[20];
    name[0] = '\0';
    const ScanOverlay* plate = psFindScanOverlay(typeNumber);
    if (!plate) return name;
    // Letters cover rows 0 to 76: 26 single, 25 doubled and 26 tripled. From row 77 on the name is
    // numeric: row 77, column 4 gives "78_5".
    if (row > 76) {
        const std::string text = std::to_string(row + 1) + "_" + std::to_string(column + 1);
        std::snprintf(name, sizeof name, "%s", text.c_str());
        return name;
    }
    char label[4] = "";
    if (row < 0) {
        return name;
    } else if (row < 26) {
        label[0] = static_cast<char>('A' + row);
    } else if (row < 51) {
        // The doubled run skips "ww".
        int k = row - 26;
        // Row 47 gives "vv"; row 48 has k = 22, moved to 23, and gives "xx"; row 50 gives "zz".
        if (k >= 'w' - 'a') ++k;
        label[0] = label[1] = static_cast<char>('a' + k);
    } else {
        label[0] = label[1] = label[2] = static_cast<char>('a' + row - 51);
    }
    // Zero padding follows the plate's last column, not the one asked for: with lastColumn 11, row
    // 0 and column 0 give "A01".
    if (plate->lastColumn < 100)
        std::snprintf(name, sizeof name, "%s%.2d", label, column + 1);
    else if (plate->lastColumn < 1000)
        std::snprintf(name, sizeof name, "%s%.3d", label, column + 1);
    else
        std::snprintf(name, sizeof name, "%s%d", label, column + 1);
    return name;
}

// `plate` must not be null if a coordinate is asked for. With origin 14 and spacing 9, column 3
// lies at 3 * 9 + 14 = 41.
void vWellCentre(const ScanOverlay* plate, int row, int column, float* plateX, float* plateY) {
    if (plateX) *plateX = column * plate->spacingX + plate->originX;
    if (plateY) *plateY = row * plate->spacingY + plate->originY;
}

void vPlateToStage(float plateX, float plateY, float* stageX, float* stageY) {
    // X is mirrored and Y only shifted, so the middle of the footprint becomes stage 0,0 and plate
    // X 0 becomes plus half the width. vStageToPlate is the exact counterpart; change both
    // together.
    if (stageX) *stageX = PLATE_FOOTPRINT_WIDTH / 2 - plateX;
    if (stageY) *stageY = plateY - PLATE_FOOTPRINT_HEIGHT / 2;
}

void vStageToPlate(float stageX, float stageY, float* plateX, float* plateY) {
    if (plateX) *plateX = PLATE_FOOTPRINT_WIDTH / 2 - stageX;
    if (plateY) *plateY = stageY + PLATE_FOOTPRINT_HEIGHT / 2;
}

// The pointer goes stale when vClearWellStates, vSyncWellsWithPointList or vResetScanOverlays
// rebuilds or empties the table.
WellState* psGetWellStates(int* count) {
    if (count) *count = static_cast<int>(g_wells.size());
    return g_wells.empty() ? nullptr : g_wells.data();
}

// Afterwards the table has one unset entry per well, or none if the type is not among the loaded
// plates.
void vClearWellStates(int typeNumber) {
    g_wells.clear();
    g_wells_type = typeNumber;
    const ScanOverlay* plate = psFindScanOverlay(typeNumber);
    if (!plate) return;
    g_wells.assign(static_cast<size_t>(rows_of(*plate)) * columns_of(*plate),
                   WellState{0, WELL_UNSET, WELL_UNSET, WELL_UNSET});
}

void vSyncWellsWithPointList(int typeNumber) {
    vClearWellStates(typeNumber);
    g_modified = 0;
    const ScanOverlay* plate = psFindScanOverlay(typeNumber);
    if (plate) {
        const int columns = columns_of(*plate);
        for (size_t i = 0; i < g_wells.size(); ++i) {
            // `columns` cannot be 0 here, because the table would then be empty. The name is used
            // up before the next call overwrites the buffer.
            const char* name = pcWellName(typeNumber, static_cast<int>(i) / columns,
                                          static_cast<int>(i) % columns);
            for (int p = 0; p < giNumberStagePoints; ++p) {
                const StagePointRecord& point = gsStagePoint[p];
                // The label must match exactly: on a plate whose names are padded to two digits,
                // "A1" does not match "A01". The first matching point wins, and points without a
                // label are passed over.
                if (point.label && std::strcmp(point.label, name) == 0) {
                    g_wells[i] = WellState{1, point.x, point.y, point.z};
                    break;
                }
            }
        }
    }
    // Set even when the plate type is unknown and the table is empty.
    g_synced = 1;
}

int iGetWellsModified(void) {
    return g_modified;
}

void vSetWellsModified(int modified) {
    g_modified = modified;
}

int iGetWellsSynced(void) {
    return g_synced;
}

void vSetWellsSynced(int synced) {
    g_synced = synced;
}

void vResetScanOverlays(void) {
    // The names go first: clearing the vector would drop the raw pointers without freeing them.
    for (ScanOverlay& plate : g_plates) free_plate(plate);
    g_plates.clear();
    g_loaded = false;
    g_current = 0;
    g_wells.clear();
    g_wells_type = 0;
    g_modified = 0;
    g_synced = 0;
    g_forced_type = 0;
}

// The plate type reported while no list is loaded (focus tests); 0 ends it.
void vSetCurrentPlateTypeForTests(int type) {
    g_forced_type = type;
}

}  // extern "C"
