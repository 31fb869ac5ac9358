/*
 * Decides which names in the update folder may be listed or served. isPlainName screens the text;
 * resolve canonicalises folder and file and requires a regular file strictly inside the folder.
 * list keeps only entries that pass resolve, so the listed names and the servable ones never
 * disagree.
 */
#include "update_folder.h"

#include "members.h"

#include <algorithm>

namespace qbt::server {

namespace fs = std::filesystem;

bool isPlainName(std::string_view name) {
    // ".." is refused anywhere in the name, so "a..b" fails too; the three-character view includes
    // the NUL itself.
    return !name.empty() && name.size() <= 255 && name.front() != '.' &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
           name.find("..") == std::string_view::npos && isValidUtf8(name);
}

namespace {

bool endsWithIgnoringCase(std::string_view text, std::string_view end) {
    if (end.size() > text.size()) return false;
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [&](char a, char b) {
                          return lower(static_cast<unsigned char>(a)) ==
                                 lower(static_cast<unsigned char>(b));
                      });
}

// True when path lies strictly inside folder; both already canonical.
bool isInside(const fs::path& path, const fs::path& folder) {
    // The paths are compared component by component: /srv/update contains /srv/update/a.zip, but
    // neither /srv/updates/a.zip nor /srv/update itself.
    auto p = path.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    return p != path.end();
}

}  // namespace

std::optional<fs::path> UpdateFolder::resolve(std::string_view name) const {
    if (!isPlainName(name)) return std::nullopt;
    std::error_code ec;
    // Canonicalising both sides follows symbolic links, so a link in the folder that points
    // elsewhere lands outside and is refused.
    const fs::path folder = fs::canonical(folder_, ec);
    if (ec) return std::nullopt;
    const fs::path file = fs::canonical(folder / fs::path(std::string(name)), ec);
    if (ec || !isInside(file, folder) || !fs::is_regular_file(file, ec) || ec) return std::nullopt;
    return file;
}

std::vector<std::string> UpdateFolder::list(std::string_view extension) const {
    std::vector<std::string> names;
    std::error_code ec;
    // An iteration error ends the loop quietly, and the names gathered so far are still returned,
    // sorted.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (endsWithIgnoringCase(name, extension) && resolve(name))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qbt::server
