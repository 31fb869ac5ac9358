// Windows side of the few calls that differ between platforms.
#include "helpers.h"
#include "update_install.h"

#include <QDirIterator>

#include <windows.h>

#include <vector>

namespace qbt {

qint64 physicalMemoryBytes() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<qint64>(status.ullTotalPhys) : 0;
}

bool isAdministrator() {
    // Built-in Administrators group, S-1-5-32-544; a filtered token still counts.
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID admins = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0,
                                  0, 0, 0, 0, 0, &admins))
        return false;
    bool found = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenGroups, nullptr, 0, &size);
        if (size > 0) {
            std::vector<BYTE> buffer(size);
            auto* groups = reinterpret_cast<TOKEN_GROUPS*>(buffer.data());
            if (GetTokenInformation(token, TokenGroups, groups, size, &size)) {
                for (DWORD i = 0; i < groups->GroupCount && !found; ++i)
                    found = EqualSid(groups->Groups[i].Sid, admins);
            }
        }
        CloseHandle(token);
    }
    FreeSid(admins);
    return found;
}

bool syncFolderTree(const QString& folder) {
    bool synced = true;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) synced = updates::syncToDisk(files.next()) && synced;
    return synced;
}

namespace updates {

bool syncToDisk(const QString& path) {
    // Folders need no flush of their own on NTFS; a file is flushed through a handle of its own.
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const bool synced = FlushFileBuffers(file) != 0;
    CloseHandle(file);
    return synced;
}

}  // namespace updates

}  // namespace qbt
