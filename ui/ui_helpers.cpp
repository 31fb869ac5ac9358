/*
 * Window and desktop helpers for the UI: centring a window on its screen, setting its caption,
 * opening a path or address with its associated program, and copying one file. The copy shows
 * progress and asks before replacing an existing file, and every message goes through the Dialogs
 * interface.
 */
#include "ui_helpers.h"

#include "dialogs.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProgressDialog>
#include <QSaveFile>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace qbt {

void centerForm(QWidget* form) {
    if (!form) return;
    // A window that has not been shown may have no screen yet, so the primary screen is used; with
    // no screen at all the window stays where it is.
    QScreen* screen = form->screen() ? form->screen() : QApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    // The frame geometry includes the window frame. Example: an 800 by 600 frame on a 1920 by 1080
    // screen moves to (560, 240).
    const QSize size = form->frameGeometry().size();
    form->move(area.left() + (area.width() - size.width()) / 2,
               area.top() + (area.height() - size.height()) / 2);
}

void setFormTitle(QWidget* form, const ProductSettings& settings, const QString& designCaption,
                  const QString& userName) {
    form->setWindowTitle(formCaption(settings.appTitle, designCaption, userName));
    centerForm(form);
}

bool shellOpen(const QString& pathOrUrl) {
    // Text containing a scheme separator is taken as an address; anything else is made absolute
    // against the current folder and turned into a file URL.
    const QUrl url = pathOrUrl.contains(QStringLiteral("://"))
                         ? QUrl(pathOrUrl)
                         : QUrl::fromLocalFile(QFileInfo(pathOrUrl).absoluteFilePath());
    return QDesktopServices::openUrl(url);
}

bool shellCopyFiles(const QString& source, const QString& target, Dialogs& dialogs,
                    QWidget* parent) {
    QString dest = target;
    // Copying into a folder keeps the source's file name.
    if (QFileInfo(dest).isDir()) dest = QDir(dest).filePath(QFileInfo(source).fileName());
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        dialogs.message(QStringLiteral("無法讀取檔案：") + QDir::toNativeSeparators(source),
                        MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("複製檔案"));
        return false;
    }
    if (QFileInfo::exists(dest) &&
        !dialogs.askYesNo(QStringLiteral("目的地已有檔案 ") + QDir::toNativeSeparators(dest) +
                              QStringLiteral("，要取代它嗎？"),
                          QStringLiteral("確認取代檔案"))) {
        return false;
    }
    // QSaveFile writes to a temporary file and replaces dest only on commit, so a copy that stops
    // early leaves an existing dest as it was.
    QSaveFile out(dest);
    if (!out.open(QIODevice::WriteOnly)) {
        dialogs.message(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(dest),
                        MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("複製檔案"));
        return false;
    }
    const qint64 total = in.size();
    QProgressDialog progress(QStringLiteral("正在複製 ") + QFileInfo(source).fileName(), QString(),
                             0, 100, parent);
    progress.setWindowTitle(QStringLiteral("複製檔案"));
    // The window appears only when the copy lasts more than half a second; an empty cancel text
    // gives it no cancel button.
    progress.setMinimumDuration(500);
    qint64 done = 0;
    QByteArray chunk;
    // Reads 1 MiB at a time; an empty read ends the loop, and so does a short write.
    while (!(chunk = in.read(1 << 20)).isEmpty()) {
        if (out.write(chunk) != chunk.size()) break;
        done += chunk.size();
        // Example: 3 MiB copied of 30 MiB sets 10. A zero total never sets a value, which avoids
        // dividing by zero.
        if (total > 0) progress.setValue(static_cast<int>(done * 100 / total));
    }
    // A short read or write leaves done below the size taken at the start, so commit is skipped
    // and QSaveFile discards its temporary file.
    const bool ok = done == total && out.commit();
    if (ok)
        QFile::setPermissions(dest, in.permissions());
    else
        dialogs.message(QStringLiteral("無法寫入檔案：") + QDir::toNativeSeparators(dest),
                        MsgIcon::Critical, MsgButtons::Ok, QStringLiteral("複製檔案"));
    return ok;
}

}  // namespace qbt
