// The whole drift correction of one table.
#pragma once

#include <string>

namespace drift {

// Reads the input table, measures the drift per time window and writes the
// corrected table to the output, or ends the process with 1 after its
// messages.
void performDorvinDriftCorrection(const std::string& inputPath, const std::string& outputPath);

}  // namespace drift
