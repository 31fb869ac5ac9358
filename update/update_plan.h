#pragma once
// What an update will do, read and checked before anything is changed: the signed manifest, every
// list of the new-update folder and every file against them.

#include "result.h"
#include "settings.h"
#include "update_lists.h"
#include "update_manifest.h"

#include <QSet>
#include <QString>
#include <vector>

namespace qbt::updater {

struct Planned {
    QString listName;
    ListEntry entry;
    updates::ManifestEntry described;  // what the signed manifest says of the file
    QString subFolder;         // inside the installation; "" for the installation folder itself
    bool byInstaller = false;  // a program file of the installation folder: DownLoad's work
    QString target() const {
        return subFolder.isEmpty() ? entry.fileName : subFolder + u'/' + entry.fileName;
    }
};

// Reads the manifest (fetching it from the update site when the menu did not bring it) and every
// list, and checks every file against them; changes nothing. newUpdate ends with '/'.
Status planUpdate(const ProductSettings& settings, const QString& newUpdate,
                  updates::Manifest& manifest, std::vector<Planned>& planned,
                  QSet<QString>& installerFiles);

}  // namespace qbt::updater
