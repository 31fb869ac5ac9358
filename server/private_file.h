#pragma once
// Files that only their owner may read, private from the moment they exist.

#include <filesystem>
#include <string>

namespace qbt::server {

// Creates an empty file with permission bits 0600 unless it exists; true when it exists
// afterwards. Created this way, the file is never readable by others, not even for a moment.
bool ensurePrivateFile(const std::filesystem::path& path, std::string& error);

}  // namespace qbt::server
