// A localization table: read, its rows converted to pixels, written back
// and read again to the same rows, and its first rows tracked.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "localization/table.hpp"
#include "tracking/tracking.hpp"

// Aborts when a table that the reader accepts breaks a rule in conversion, rewriting or tracking;
// refused input just returns 0. The converted rows go to the tracker, while the round trip writes
// the unconverted ones and compares row counts, not values. To bound the work, the round trip
// takes tables under 200 rows and tracking the first 300 rows.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (!in) return 0;
    localization::TableContents table;
    const bool ok = localization::readLocalizationTable(in, table);
    std::fclose(in);
    if (!ok) return 0;
    if (!table.ended && !table.rows.empty()) std::abort();
    std::vector<localization::TableRow> rows;
    localization::rowsToPixels(table, rows);
    if (rows.size() != table.rows.size()) std::abort();

    // Written and read again: the same number of rows.
    if (table.rows.size() < 200) {
        char* text = nullptr;
        size_t length = 0;
        std::FILE* out = open_memstream(&text, &length);
        if (!out) return 0;
        localization::rewriteLocalizationTable(out, table, {"FUZZ 1"}, table.rows);
        // Closing flushes the stream and settles text and length, so it must come before they are
        // read; the buffer stays ours to free.
        std::fclose(out);
        std::FILE* again = fmemopen(text, length, "r");
        localization::TableContents reread;
        if (again) {
            localization::readLocalizationTable(again, reread);
            std::fclose(again);
            if (reread.rows.size() != table.rows.size()) std::abort();
        }
        std::free(text);
    }

    tracking::FrameGroups groups;
    for (size_t i = 0; i < rows.size() && i < 300; ++i) {
        tracking::SubResolutionFeatureEntity f;
        f.startFrame = rows[i].startFrame;
        f.y = rows[i].y;
        f.x = rows[i].x;
        f.yPrecision = rows[i].yPrecision;
        f.xPrecision = rows[i].xPrecision;
        // Only neighbouring rows share a group: start frames 5, 5, 7, 5 give three groups, of 2, 1
        // and 1 features.
        if (groups.empty() || groups.back().back().startFrame != f.startFrame)
            groups.emplace_back();
        groups.back().push_back(f);
    }
    tracking::TrackList fiducials;
    int longest = 0;
    const int tracks = tracking::generateMoleculeTrackSingleFile(groups, fiducials, 4.0, 1.0, 1.5,
                                                                 4, 0.9, 10, longest);
    // Track numbers count from 1, so a feature left at 0 fails here.
    for (const auto& group : groups)
        for (const auto& f : group)
            if (f.track < 1 || f.track > tracks) std::abort();
    if (!groups.empty() && longest < 1) std::abort();
    return 0;
}
