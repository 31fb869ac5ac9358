// POSIX side of the few calls that differ between platforms.
#include "helpers.h"
#include "update_install.h"

#include <QFile>

#include <fcntl.h>

#include <grp.h>
#include <unistd.h>

#include <vector>

namespace qbt {

bool isAdministrator() {
    QStringList names;
    const int count = getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> groups(static_cast<size_t>(count));
        const int got = getgroups(count, groups.data());
        for (int i = 0; i < got; ++i) {
            if (const group* g = getgrgid(groups[static_cast<size_t>(i)]))
                names.append(QString::fromLocal8Bit(g->gr_name));
        }
    }
    return isAdministratorAccount(static_cast<unsigned>(geteuid()), names);
}

qint64 physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? static_cast<qint64>(pages) * size : 0;
}

bool syncFolderTree(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
#ifdef __linux__
    // One call flushes the file system the folder lies on: far cheaper than a flush per file.
    const bool synced = ::syncfs(fd) == 0;
#else
    ::sync();
    const bool synced = true;
#endif
    ::close(fd);
    return synced;
}

namespace updates {

bool syncToDisk(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace updates

}  // namespace qbt
