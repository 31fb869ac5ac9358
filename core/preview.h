#pragma once
// What the previewer is handed: the e-book's page configuration written into its picture folder
// (absolute paths, the preview's layout) and a hand-off file in the installation folder that
// names the e-book and that configuration.

#include "result.h"

#include <QString>
#include <QStringList>

namespace qbt {

struct PreviewInput {
    QString ebookName;
    QString pictureFolder;
    QStringList pictureFiles;  // PIC_FILE of every page row, in page order
    QString soundFile;         // full path
    QString coverFile;         // full path
    QString notice;
    QString installFolder;
};

struct PreviewHandOff {
    Status status;  // the folder is gone, or a file could not be written
    QString name;   // the hand-off file's name, for the previewer's argument
    QString file;   // its full path, removed once the previewer has ended
    bool folderMissing = false;
};

PreviewHandOff writePreviewHandOff(const PreviewInput& input);

}  // namespace qbt
