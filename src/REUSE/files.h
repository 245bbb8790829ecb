// Whole-file reads and crash-safe writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace km {

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFile(const std::string& path);

// Writes `content` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`: readers see either the old or the new file, never a
// torn one. On failure the old file is untouched, the temporary file removed,
// and `error` (when given) says why.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

}  // namespace km
