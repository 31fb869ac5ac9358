#pragma once
// The one folder whose files the server hands out (DIR/update). A file is served only by its bare
// name and only when it resolves, symbolic links followed, to a regular file inside the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbt::server {

// A name that can only mean an entry of the folder itself: not empty, no separator, no "..",
// no NUL, no leading dot, valid UTF-8.
bool isPlainName(std::string_view name);

class UpdateFolder {
  public:
    explicit UpdateFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // The names that resolve() accepts and that end with extension (letter case ignored), sorted.
    std::vector<std::string> list(std::string_view extension) const;

    // The file to serve for a name, or nothing.
    std::optional<std::filesystem::path> resolve(std::string_view name) const;

  private:
    std::filesystem::path folder_;
};

}  // namespace qbt::server
