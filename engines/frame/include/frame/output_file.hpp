#pragma once
// The engines' whole-file outputs are the image library's (imwin/output_file.hpp).

#include "imwin/output_file.hpp"

namespace frame {

using imwin::createTemporaryBeside;
using imwin::outputPathRefusal;
using imwin::publishTemporary;
using imwin::removePendingTemporaries;
using imwin::TemporaryFile;

}  // namespace frame
