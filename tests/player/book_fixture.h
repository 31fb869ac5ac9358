/*
 * Builds book packages for the player tests through the real writePackage, inside a QTemporaryDir
 * that is removed with the fixture. It lays out a template folder, draws JPEG pictures and
 * thumbnails into the picture folder, and passes the file list with the texts and voices to the
 * writer. makePackage calls makeTemplate and drawPicture itself, so a test usually sets texts or
 * voices first and then calls makePackage once; drawPicture also serves alone. Each page's colours
 * follow from its number, so pages can be told apart in pictures.
 */
#pragma once

#include "helpers.h"
#include "package.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace qbt::test {

// Packages made by the real package writer from real 2048 × 1500 pictures, each page with its
// own colours: a darker left half and a lighter right half.
class BookFixture {
  public:
    QTemporaryDir tmp;
    std::vector<PageText> texts;    // beside the pages of the next package
    std::vector<PageVoice> voices;  // the same, voice files in the picture folder

    // Hue steps 47 degrees per page, wrapped at 360: page 1 gets 47 and page 8 gets 376 % 360 =
    // 16. The left side has more saturation and less value than the right, so the two halves
    // differ at the same hue.
    static QColor leftColour(int page) { return QColor::fromHsv((page * 47) % 360, 220, 150); }
    static QColor rightColour(int page) { return QColor::fromHsv((page * 47) % 360, 120, 240); }

    QString templateFolder() const { return tmp.filePath(QStringLiteral("ebookObj")); }
    QString pictureFolder() const { return tmp.filePath(QStringLiteral("MyBooks/E1")); }
    static QString pictureFile(int page) {
        // The page number is zero-padded to five digits: page 7 gives "E1-00007.jpg".
        return QStringLiteral("E1-%1.jpg").arg(page, 5, 10, QLatin1Char('0'));
    }

    // The template as installed, with the built player when withPlayer.
    void makeTemplate(bool withPlayer) {
        const QString t = templateFolder();
        // mkpath also creates the content folder that the blank picture is copied into.
        QDir().mkpath(t + QStringLiteral("/content/file/toolsound"));
        QFile::copy(sourceFile(QStringLiteral("assets/ebookObj/content/blank.jpg")),
                    t + QStringLiteral("/content/blank.jpg"));
        QFile::copy(
            sourceFile(QStringLiteral("assets/ebookObj/content/file/toolsound/chagPage.mp3")),
            t + QStringLiteral("/content/file/toolsound/chagPage.mp3"));
        if (withPlayer) {
            const QString player = t + u'/' + programFileName(QStringLiteral("eBook"));
            QFile::copy(
                builtProgram(QStringLiteral("player/") + programFileName(QStringLiteral("eBook"))),
                player);
            // Replaces the copied file's permissions with read, write and execute for the owner
            // only.
            QFile(player).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
    }

    void drawPicture(const QString& file, int page, bool withThumb) {
        QImage image(2048, 1500, QImage::Format_RGB32);
        QPainter p(&image);
        // The left half covers columns 0 to 1023 and the right half 1024 to 2047.
        p.fillRect(0, 0, 1024, 1500, leftColour(page));
        p.fillRect(1024, 0, 1024, 1500, rightColour(page));
        // The painter is ended before the image is saved.
        p.end();
        QDir().mkpath(pictureFolder());
        // ASSERT in a void helper returns only from drawPicture; the calling test still fails.
        ASSERT_TRUE(image.save(pictureFolder() + u'/' + file, "JPEG", 90));
        if (withThumb) {
            ASSERT_TRUE(image.scaled(120, 88).save(pictureFolder() + u'/' + thumbFileName(file),
                                                   "JPEG", 90));
        }
    }

    // rows picture rows; those in absent have no picture, those in thumbless no thumbnail.
    QString makePackage(
        int rows,
        const QString& notice = QStringLiteral("示範幼兒園製作，著作權來自小星星，非營利之用"),
        QList<int> absent = {}, QList<int> thumbless = {}, bool withPlayer = false,
        const QStringList& names = {}) {
        makeTemplate(withPlayer);
        QStringList files;
        for (int k = 1; k <= rows; ++k) {
            // Given names replace the default file names for the first names.size() rows only.
            const QString file = k <= names.size() ? names[k - 1] : pictureFile(k);
            files << file;
            // An absent row is still listed in files but has no picture on disk; a thumbless row
            // has a picture without a thumbnail.
            if (!absent.contains(k)) drawPicture(file, k, !thumbless.contains(k));
        }
        const QString sound = tmp.filePath(QStringLiteral("Sound/wind_chime.mp3"));
        QDir().mkpath(tmp.filePath(QStringLiteral("Sound")));
        QFile::copy(sourceFile(QStringLiteral("assets/Sound/wind_chime.mp3")), sound);
        const QString folder =
            packageFolderPath(tmp.filePath(QStringLiteral("out")), QStringLiteral("動物"),
                              QStringLiteral("小熊"), QStringLiteral("E1"));
        // The texts and voices set on the fixture beforehand go into this package.
        const PackageResult r =
            writePackage({templateFolder(), sound, pictureFolder(), files, notice, folder,
                          QStringLiteral("小熊"), QString(), texts, QStringLiteral("小熊"),
                          QStringLiteral("T"), voices});
        EXPECT_TRUE(r.status.ok()) << r.status.error().toStdString();
        QString path = folder;
        path.chop(1);
        return path;
    }
};

}  // namespace qbt::test
