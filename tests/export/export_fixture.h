/*
 * ExportFixture builds real packages with writePackage inside its own temporary folder. It sets up
 * a template folder with blank.jpg, a copied sound and a MyBooks/E1 picture folder holding one
 * JPEG per page. Any voices set before calling makePackage are copied beside their pages'
 * pictures. makePackage returns the package path, which the export tests then read.
 */
#pragma once

#include "book_texts.h"
#include "helpers.h"
#include "package.h"
#include "page_voices.h"
#include "test_support.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>

namespace qbt::test {

// Packages made by the real package writer for export tests: every page a copy of one real
// 2048 × 1500 JPEG (or its own colour when asked), texts and voices as given.
class ExportFixture {
  public:
    // Owns every file the fixture writes; they are removed when the fixture goes out of scope.
    QTemporaryDir tmp;
    // Page (from 1) -> the sound file it is read aloud with, recorded with a length the export
    // must not believe.
    std::map<int, QString> voices;

    QString makePackage(int pages, const std::vector<PageText>& texts = {},
                        const QString& title = QStringLiteral("小熊的一天"),
                        const QString& creator = QStringLiteral("示範幼兒園"),
                        bool ownColours = false) {
        const QString templ = tmp.filePath(QStringLiteral("ebookObj"));
        QDir().mkpath(templ + QStringLiteral("/content/file/toolsound"));
        QFile::copy(sourceFile(QStringLiteral("assets/ebookObj/content/blank.jpg")),
                    templ + QStringLiteral("/content/blank.jpg"));
        const QString sound = tmp.filePath(QStringLiteral("wind.mp3"));
        QFile::copy(sourceFile(QStringLiteral("assets/Sound/wind_chime.mp3")), sound);
        const QString pictures = tmp.filePath(QStringLiteral("MyBooks/E1"));
        QDir().mkpath(pictures);
        QStringList files;
        std::vector<PageVoice> pageVoices;
        for (int k = 1; k <= pages; ++k) {
            const QString file = QStringLiteral("E1_%1.jpg").arg(k);
            files << file;
            // pageVoices gets one entry per page only when some voice is set, so a book without
            // voices passes an empty list. Pages with no voice keep an empty entry.
            if (!voices.empty()) pageVoices.push_back({});
            if (const auto voice = voices.find(k); voice != voices.end()) {
                pageVoices.back() = {voiceFileName(file), 99};
                EXPECT_TRUE(QFile::copy(voice->second, pictures + u'/' + voiceFileName(file)));
            }
            // Only page 1 is encoded unless ownColours is set; the other pages are byte copies of
            // E1_1.jpg. With ownColours the hue steps 47 degrees per page modulo 360, so page 8
            // gets hue 16.
            if (k == 1 || ownColours) {
                QImage image(2048, 1500, QImage::Format_RGB32);
                image.fill(ownColours ? QColor::fromHsv((k * 47) % 360, 200, 220)
                                      : QColor(70, 140, 200));
                EXPECT_TRUE(image.save(pictures + u'/' + file, "JPEG", 85));
            } else {
                QFile::copy(pictures + QStringLiteral("/E1_1.jpg"), pictures + u'/' + file);
            }
        }
        const QString folder =
            packageFolderPath(tmp.filePath(QStringLiteral("out")), QStringLiteral("動物"), title,
                              QStringLiteral("E1"));
        PackageInput in{
            templ,   sound,     pictures,  files, packageNotice(creator, QStringLiteral("小星星")),
            folder,  title,     QString(), texts, title,
            creator, pageVoices};
        const PackageResult made = writePackage(in);
        EXPECT_TRUE(made.status.ok()) << made.status.error().toStdString();
        QString path = folder;
        path.chop(1);
        return path;
    }
};

}  // namespace qbt::test
