#pragma once
// The image log's device lines, registered as the device hooks.

#include <cstdio>

#include "core/image_files.h"

namespace camera_logs {

// The header's lines after the file line.
void header_body(FILE* log, const FileInfo* record, int kind, int reference);
// A saved section's record, written into its log.
void section_record(FileInfo* record, float minimum, float maximum, float mean);

}  // namespace camera_logs
