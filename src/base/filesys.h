#pragma once
// Whole-file reads and crash-safe writes.
#include <optional>
#include <string>
#include <string_view>

namespace fenlio::files {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> readAll(const std::string& path, std::string* error = nullptr);

// Writes the bytes to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a failure never leaves a half file or destroys
// the previous one. On failure returns false and says why in `error`.
bool writeAtomically(const std::string& path, std::string_view bytes, std::string* error = nullptr);

// Creates the folder and its missing parents; true when it exists afterwards.
bool makeDirectories(const std::string& path);
bool isDirectory(const std::string& path);
bool exists(const std::string& path);

}  // namespace fenlio::files
