// Whole-file reads and crash-safe writes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace km {

// Reads a whole file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFile(const std::string& path);

// Writes `content` to a temporary file beside `path` (named after the path and
// this process: "PATH.tmpPID"), flushes it to disk, renames it over `path`
// and flushes the folder: readers see either the old or the new file, never a
// torn one, and the new one survives a power cut once the call returned. On
// failure the old file is untouched, the temporary file removed, and `error`
// (when given) says why. Temporary files of `path` left by processes that
// ended without cleaning up are removed first.
bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error = nullptr);

// Removes "PATH.tmpPID" files beside `path` whose process no longer runs.
void RemoveStaleTemporaries(const std::string& path);

}  // namespace km
