/*
 * Implements the suite's Dialogs interface with modal Qt dialogs owned by a stored parent, and
 * chooses the implementation at startup. Every method first clears any stacked override cursors,
 * then runs its dialog and maps the result onto the interface's types. message builds a
 * QMessageBox from the icon and button choices and turns its result back into MsgAnswer; the file
 * methods use QFileDialog. makeRoomy widens the multi-file picker and swaps in a proxy model that
 * formats its date column.
 */
#include "qt_dialogs.h"

#ifdef QBT_TEST_HOOKS
#include "scripted_dialogs.h"
#endif

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QInputDialog>
#include <QMessageBox>
#include <QTreeView>

namespace qbt {

namespace {
// A busy pointer left by a long operation must not hide behind a message.
void restoreNormalPointer() {
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
}
}  // namespace

MsgAnswer QtDialogs::message(const QString& text, MsgIcon icon, MsgButtons buttons,
                             const QString& title) {
    restoreNormalPointer();
    // parent_ is a QPointer, so if that widget has been destroyed it reads as null and the box
    // opens as a top-level window.
    QMessageBox box(parent_);
    box.setWindowTitle(title);
    box.setText(text);
    switch (icon) {
        case MsgIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case MsgIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
        case MsgIcon::Question:
            box.setIcon(QMessageBox::Question);
            break;
        case MsgIcon::Critical:
            box.setIcon(QMessageBox::Critical);
            break;
    }
    // The escape button decides what Esc or closing the window returns: Ok for a notice, No for a
    // yes/no question, Cancel when cancel is offered.
    switch (buttons) {
        case MsgButtons::Ok:
            box.setStandardButtons(QMessageBox::Ok);
            box.setEscapeButton(QMessageBox::Ok);
            break;
        case MsgButtons::YesNo:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
            box.setEscapeButton(QMessageBox::No);
            break;
        case MsgButtons::YesNoCancel:
            box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
            box.setEscapeButton(QMessageBox::Cancel);
            break;
    }
    // Only the buttons added above exist, so box.button returns null for the others and those
    // lines are skipped.
    if (auto* b = box.button(QMessageBox::Ok)) b->setText(QStringLiteral("確定"));
    if (auto* b = box.button(QMessageBox::Yes)) b->setText(QStringLiteral("是"));
    if (auto* b = box.button(QMessageBox::No)) b->setText(QStringLiteral("否"));
    if (auto* b = box.button(QMessageBox::Cancel)) b->setText(QStringLiteral("取消"));
    switch (box.exec()) {
        case QMessageBox::Yes:
            return MsgAnswer::Yes;
        case QMessageBox::No:
            return MsgAnswer::No;
        case QMessageBox::Cancel:
            return MsgAnswer::Cancel;
        default:
            // Any other result, such as Ok, lands here: Ok for a notice box, and Cancel for the
            // question boxes.
            return buttons == MsgButtons::Ok ? MsgAnswer::Ok : MsgAnswer::Cancel;
    }
}

std::optional<QString> QtDialogs::inputBox(const QString& prompt, const QString& title,
                                           const QString& defaultText) {
    restoreNormalPointer();
    QInputDialog dialog(parent_);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    dialog.setOkButtonText(QStringLiteral("確定"));
    dialog.setCancelButtonText(QStringLiteral("取消"));
    // Cancel or closing gives nullopt, so an accepted empty text still comes back as an empty
    // string, distinct from cancelling.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.textValue();
}

QStringList QtDialogs::openFiles(const QString& title, const QString& folder,
                                 const QString& filter) {
    restoreNormalPointer();
    QFileDialog dialog(parent_, title, folder, filter);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    // Runs before exec, so the proxy model and the column widths are in place when the dialog
    // first shows.
    makeRoomy(dialog);
    // A cancelled picker gives an empty list.
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

QString QtDialogs::chooseFolder(const QString& title, const QString& startFolder) {
    restoreNormalPointer();
    // Without a start, Qt would open in the program's working folder; the desktop's owner's
    // home is where a teacher looks first.
    return QFileDialog::getExistingDirectory(
        parent_, title, startFolder.isEmpty() ? QDir::homePath() : startFolder);
}

QString QtDialogs::saveFile(const QString& title, const QString& suggestedPath,
                            const QString& filter) {
    restoreNormalPointer();
    // getSaveFileName returns an empty string on cancel. suggestedPath can carry both a folder and
    // a default file name.
    return QFileDialog::getSaveFileName(parent_, title, suggestedPath, filter);
}

namespace {
// Qt 6.4 writes the times of zh_TW's short format with a day period it does not know ("B8:39"):
// the chooser's date column is written in full instead.
class DateColumn : public QIdentityProxyModel {
  public:
    using QIdentityProxyModel::QIdentityProxyModel;
    QVariant data(const QModelIndex& index, int role) const override {
        // Column 3 is QFileSystemModel's date-modified column. Other columns and roles pass
        // through unchanged.
        if (role == Qt::DisplayRole && index.column() == 3) {
            // If the source is not a file system model, the cast is null and the default text is
            // used.
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel()))
                return files->lastModified(mapToSource(index))
                    .toString(QStringLiteral("yyyy/MM/dd HH:mm"));
        }
        return QIdentityProxyModel::data(index, role);
    }
};
}  // namespace

void makeRoomy(QFileDialog& dialog) {
    // The proxy is parented to the dialog, so it is deleted with it.
    dialog.setProxyModel(new DateColumn(&dialog));
    // Room for long photo names and their dates where Qt draws the chooser itself.
    dialog.resize(860, 560);
    // findChild returns null when there is no such view, and then only the resize applies.
    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // Pixel widths for the name, size, type and date columns, in that order.
        list->setColumnWidth(0, 330);
        list->setColumnWidth(1, 90);
        list->setColumnWidth(2, 110);
        list->setColumnWidth(3, 170);
    }
}

std::unique_ptr<Dialogs> makeDialogs(QWidget* parent) {
#ifdef QBT_TEST_HOOKS
    // When fromEnvironment yields nothing, this falls through to the real dialogs.
    if (auto scripted = ScriptedDialogs::fromEnvironment()) return scripted;
#endif
    return std::make_unique<QtDialogs>(parent);
}

}  // namespace qbt
