/*
 * Creates the file with O_EXCL, which leaves an existing file as it is, and O_NOFOLLOW, which
 * keeps a symbolic link at the path from being followed.
 */
#include "private_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qbt::server {

bool ensurePrivateFile(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    if (errno == EEXIST) return true;
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
}

}  // namespace qbt::server
