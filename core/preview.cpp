/*
 * Writes what the previewer needs. First a preview-style page configuration with native absolute
 * paths goes into the picture folder. Then a two-line hand-off file in the installation folder
 * names the e-book and that configuration. A missing folder stops the work before anything is
 * written, and a failed configuration write stops it before the hand-off file.
 */
#include "preview.h"

#include "helpers.h"
#include "package.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qbt {

PreviewHandOff writePreviewHandOff(const PreviewInput& input) {
    PreviewHandOff handOff;
    const QString& folder = input.pictureFolder;
    if (!QFileInfo(folder).isDir()) {
        handOff.folderMissing = true;
        handOff.status = Status::failure(QStringLiteral("資料夾已遺失。"));
        return handOff;
    }
    PageConfig config;
    config.style = ConfigStyle::Preview;
    config.notice = input.notice;
    config.soundPath = QDir::toNativeSeparators(input.soundFile);
    config.coverPath = QDir::toNativeSeparators(input.coverFile);
    const int count = static_cast<int>(input.pictureFiles.size());
    // Rows whose file is empty or gone are skipped, but page numbers use j among all rows, so the
    // gaps stay visible.
    for (int j = 1; j <= count; ++j) {
        const QString& file = input.pictureFiles[j - 1];
        if (file.isEmpty() || !QFileInfo(folder + u'/' + file).isFile()) continue;
        config.pages.push_back({QDir::toNativeSeparators(folder + u'/' + file), QString(), file,
                                pageNumberText(j, count), PageText(), QString(), 0});
    }
    const QString configFile = folder + QStringLiteral("/PageConfig.xml");
    // A read-only configuration left behind would make the write fail, so the owner's write bit is
    // set first.
    if (QFileInfo::exists(configFile))
        QFile::setPermissions(configFile, QFile::permissions(configFile) | QFileDevice::WriteOwner);
    if (Status s = writeUtf8File(configFile, pageConfigText(config)); !s) {
        handOff.status = s;
        return handOff;
    }

    handOff.name = randomCode(20);
    handOff.file = input.installFolder + u'/' + handOff.name;
    // QSaveFile writes to a temporary file and renames it on commit, so a half-written hand-off is
    // never seen under its name.
    QSaveFile file(handOff.file);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.write((input.ebookName + QStringLiteral("\r\n") +
                                     QDir::toNativeSeparators(configFile) + QStringLiteral("\r\n"))
                                        .toUtf8()) >= 0 &&
                         file.commit();
    if (!written) {
        handOff.status = Status::failure(QStringLiteral("無法寫入檔案：") +
                                         QDir::toNativeSeparators(handOff.file));
        // The name stays set, but an empty path leaves the caller nothing to remove.
        handOff.file.clear();
    }
    return handOff;
}

}  // namespace qbt
