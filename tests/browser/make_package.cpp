// Makes a real e-book package for the browser player's tests and benchmark: draws the page
// pictures and thumbnails an import would have made, then lets qbt::writePackage build the
// package from them.
//
//   qbt_make_package --out DIR --pages N --template DIR [--sound FILE] [--notice TEXT]
//                    [--names a.jpg,b.jpg,...] [--missing K] [--no-thumb K] [--gap K]
//                    [--text K=TEXT] [--description K=TEXT] [--decorative K]
//                    [--voice K=SECONDS,FILE]
//
// K counts pages from 1 and may be given more than once. --missing deletes page K's picture from
// the finished package (the player must cope with a broken package), --no-thumb draws no
// thumbnail for page K, --gap draws no picture for page K at all (the package skips it, so its
// page numbers have a gap). --text and --description give page K its text and its picture's
// description, --decorative marks its picture as decorative, --voice gives page K the sound FILE
// (an MP3 of that many seconds) as its voice. Prints the package folder.

#include "helpers.h"
#include "package.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QTextStream>
#include <cstdio>
#include <map>

namespace {

int fail(const QString& message) {
    QTextStream(stderr) << "qbt_make_package: " << message << Qt::endl;
    return 2;
}

// One spread: two halves in related colours, the page number big on each.
QImage pagePicture(int page) {
    QImage image(2048, 1500, QImage::Format_RGB32);
    const int hue = (page * 67) % 360;
    QPainter p(&image);
    p.fillRect(0, 0, 1024, 1500, QColor::fromHsv(hue, 70, 245));
    p.fillRect(1024, 0, 1024, 1500, QColor::fromHsv(hue, 140, 220));
    p.setPen(QPen(QColor::fromHsv(hue, 200, 90), 12));
    p.drawRect(40, 40, 1968, 1420);
    QFont font;
    font.setPixelSize(520);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 0, 1024, 1500), Qt::AlignCenter, QString::number(page));
    p.drawText(QRect(1024, 0, 1024, 1500), Qt::AlignCenter, QString::number(page));
    font.setPixelSize(110);
    p.setFont(font);
    p.drawText(QRect(0, 1100, 1024, 300), Qt::AlignCenter, QStringLiteral("左"));
    p.drawText(QRect(1024, 1100, 1024, 300), Qt::AlignCenter, QStringLiteral("右"));
    return image;
}

QImage thumbPicture(int page) {
    QImage image(120, 88, QImage::Format_RGB32);
    const int hue = (page * 67) % 360;
    QPainter p(&image);
    p.fillRect(0, 0, 60, 88, QColor::fromHsv(hue, 70, 245));
    p.fillRect(60, 0, 60, 88, QColor::fromHsv(hue, 140, 220));
    QFont font;
    font.setPixelSize(36);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor::fromHsv(hue, 200, 90));
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(page));
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    // Drawing text needs the font database, but never a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QString out, templ, sound,
        notice = qbt::packageNotice(QStringLiteral("示範幼兒園"), QStringLiteral("小星星"));
    QStringList names;
    QSet<int> missing, noThumb, gaps;
    std::map<int, qbt::PageText> texts;
    std::map<int, std::pair<double, QString>> voices;
    // "K=TEXT": the page and its text.
    const auto pageAndText = [](const QString& v, int& k, QString& text) {
        const qsizetype eq = v.indexOf(u'=');
        bool ok = false;
        k = v.left(eq).toInt(&ok);
        text = v.mid(eq + 1);
        return eq > 0 && ok;
    };
    int pages = -1;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        if (i + 1 >= args.size()) return fail(QStringLiteral("%1 needs a value").arg(a));
        const QString v = args[++i];
        bool ok = true;
        if (a == u"--out")
            out = v;
        else if (a == u"--template")
            templ = v;
        else if (a == u"--sound")
            sound = v;
        else if (a == u"--notice")
            notice = v;
        else if (a == u"--names")
            names = v.split(u',');
        else if (a == u"--pages")
            pages = v.toInt(&ok);
        else if (a == u"--missing")
            missing.insert(v.toInt(&ok));
        else if (a == u"--no-thumb")
            noThumb.insert(v.toInt(&ok));
        else if (a == u"--gap")
            gaps.insert(v.toInt(&ok));
        else if (a == u"--text" || a == u"--description") {
            int k = 0;
            QString text;
            ok = pageAndText(v, k, text);
            (a == u"--text" ? texts[k].text : texts[k].description) = text;
        } else if (a == u"--voice") {
            int k = 0;
            QString text;
            ok = pageAndText(v, k, text);
            const qsizetype comma = text.indexOf(u',');
            bool secondsOk = false;
            const double seconds = text.left(comma).toDouble(&secondsOk);
            ok = ok && comma > 0 && secondsOk;
            voices[k] = {seconds, text.mid(comma + 1)};
        } else if (a == u"--decorative")
            texts[v.toInt(&ok)].decorative = true;
        else
            return fail(QStringLiteral("unknown argument ") + a);
        if (!ok) return fail(QStringLiteral("%1 needs a number").arg(a));
    }
    if (out.isEmpty() || templ.isEmpty() || pages < 0)
        return fail(QStringLiteral(
            "usage: --out DIR --pages N --template DIR [--sound FILE] [--notice TEXT] "
            "[--names a,b,...] [--missing K] [--no-thumb K] [--gap K]"));
    if (names.size() > pages) return fail(QStringLiteral("more --names than --pages"));
    // The delivered page-turn sound sits beside the template in the source tree.
    if (sound.isEmpty())
        sound = QFileInfo(QDir::cleanPath(templ)).absolutePath() +
                QStringLiteral("/Sound/page_turn.mp3");

    QTemporaryDir pictures;
    if (!pictures.isValid()) return fail(QStringLiteral("no temporary folder"));
    QStringList files;
    for (int k = 1; k <= pages; ++k) {
        const QString file = k <= names.size()
                                 ? names[k - 1]
                                 : QStringLiteral("E1-%1.jpg").arg(k, 5, 10, QLatin1Char('0'));
        files.append(file);
        if (gaps.contains(k)) continue;
        if (!pagePicture(k).save(pictures.filePath(file), "JPEG", 80))
            return fail(QStringLiteral("cannot write ") + file);
        if (!noThumb.contains(k) &&
            !thumbPicture(k).save(pictures.filePath(qbt::thumbFileName(file)), "JPEG", 85))
            return fail(QStringLiteral("cannot write the thumbnail of ") + file);
    }

    qbt::PackageInput input;
    input.templateFolder = templ;
    input.soundFile = sound;
    input.pictureFolder = pictures.path();
    input.pictureFiles = files;
    input.notice = notice;
    input.packageFolder = QDir(out).absolutePath();
    input.ebookName = QStringLiteral("測試電子書");
    input.title = input.ebookName;
    input.creator = QStringLiteral("示範幼兒園");
    for (int k = 1; k <= pages; ++k)
        input.pageTexts.push_back(texts.count(k) ? texts[k] : qbt::PageText());
    for (int k = 1; k <= pages && !voices.empty(); ++k) {
        qbt::PageVoice voice;
        if (voices.count(k)) {
            voice = {qbt::voiceFileName(files[k - 1]), voices[k].first};
            if (!QFile::copy(voices[k].second, pictures.filePath(voice.file)))
                return fail(QStringLiteral("cannot copy the voice ") + voices[k].second);
        }
        input.pageVoices.push_back(voice);
    }
    const qbt::PackageResult result = qbt::writePackage(input);
    if (!result.status.ok()) return fail(result.status.error());

    for (int k : missing) {
        if (k < 1 || k > pages) return fail(QStringLiteral("--missing %1 is no page").arg(k));
        const QString path = input.packageFolder + QStringLiteral("/content/book/") + files[k - 1];
        if (!QFile::remove(path)) return fail(QStringLiteral("cannot delete ") + path);
    }
    std::printf("%s\n", input.packageFolder.toUtf8().constData());
    return 0;
}
