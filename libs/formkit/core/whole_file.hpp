#pragma once
// Files the library writes for the user are written whole: the contents go
// to a temporary file beside the target, which then takes the target's name.

#include <cstdio>
#include <functional>
#include <string>

namespace formkit {

// Writes `path` through `fill`, which writes the contents and says whether it
// succeeded, by way of an imwin::TemporaryFile beside it. The file gets mode
// 0666 less the umask. A link or other non-regular file at `path` is refused
// and left as it is; on any failure the old file stays as it was and false
// is returned.
bool write_whole_file(const std::string& path, const std::function<bool(FILE*)>& fill);

}  // namespace formkit
