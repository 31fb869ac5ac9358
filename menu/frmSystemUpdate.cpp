/*
 * Handles system updates in two parts: the check that starts a session, and the dialog that does
 * the update. checkForUpdates() first hands over to the update program when an unfinished update's
 * journal exists. Otherwise it fetches the update lists in a BackgroundJob, asks whether to
 * update, and opens frmSystemUpdate. That dialog's runUpdate() fetches the lists again and
 * downloads the files in its own job, with progress text reaching ReportStatus. downloaded() then
 * chooses a message or goes on: replaceUpdateProgram() installs a new update program only after it
 * passes the signed manifest checks, and handOver() starts that program and ends the menu. Closing
 * while a job runs cancels it and delays the close until the job has finished.
 */
#include "frmSystemUpdate.h"

#include "background_job.h"
#include "dialogs.h"
#include "helpers.h"
#include "menu_context.h"
#include "style.h"
#include "system_actions.h"
#include "ui_helpers.h"
#include "update_check.h"
#include "update_install.h"
#include "update_lists.h"
#include "update_manifest.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>

namespace qbt {

namespace {
// The caption shared by the check and failure messages below.
const QString kCheck = QStringLiteral("檢查");
}

frmSystemUpdate::frmSystemUpdate(MenuContext& context, QWidget* owner)
    : QDialog(owner), context_(context) {
    setObjectName(QStringLiteral("frmSystemUpdate"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(480, 260);
    setWindowTitle(QStringLiteral("系統更新"));  // its own caption, without the product title
    lblStatus_ = new QLabel(QStringLiteral("系統更新"), this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setFont(style::kaiFont(22));
    lblStatus_->setGeometry(20, 20, 440, 50);
    lblStatus_->setAlignment(Qt::AlignCenter);
    lblOK_ = style::commandButton(this, QStringLiteral("lblOK"), QStringLiteral("開始更新"));
    lblOK_->setGeometry(110, 110, 120, 44);
    lblCancel_ = style::commandButton(this, QStringLiteral("lblCancel"), QStringLiteral("取消"));
    lblCancel_->setGeometry(250, 110, 120, 44);
    stbStatus_ = new QStatusBar(this);
    stbStatus_->setObjectName(QStringLiteral("stbStatus"));
    stbStatus_->setSizeGripEnabled(false);
    stbStatus_->setGeometry(0, 226, 480, 34);
    panel_ = new QLabel(stbStatus_);
    stbStatus_->addWidget(panel_, 1);
    job_ = new BackgroundJob(this);
    // Connected again in runUpdate, after that method drops every earlier connection to this
    // dialog.
    connect(job_, &BackgroundJob::progressed, this, &frmSystemUpdate::ReportStatus);
    connect(lblOK_, &QPushButton::clicked, this, &frmSystemUpdate::runUpdate);
    // close() goes through closeEvent, which cancels a running job instead of closing at once.
    connect(lblCancel_, &QPushButton::clicked, this, &QDialog::close);
    centerForm(this);
}

QString frmSystemUpdate::statusText() const {
    return panel_->text();
}

void frmSystemUpdate::ReportStatus(const QString& text) {
    // A text equal to the one shown is skipped, so history_ gets one entry for each change; for
    // example, the same text reported three times in a row is stored once.
    if (panel_->text() == text) return;
    panel_->setText(text);
    history_.append(text);
}

bool frmSystemUpdate::isUpdating() const {
    return job_->isRunning();
}

void frmSystemUpdate::closeEvent(QCloseEvent* event) {
    // A download in flight is cut off first; the window closes the moment it has ended.
    if (job_->isRunning()) {
        // Read by runUpdate's finished handler, which then closes the window instead of reporting
        // an outcome.
        closeWhenDone_ = true;
        job_->cancel();
        // Ignoring the event keeps the window open until the job ends.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void frmSystemUpdate::replaceUpdateProgram() {
    const ProductSettings& s = context_.settings;
    // The file name is appended directly, so newUpdateFolder must already end with a separator.
    const UpdateList list = readUpdateList(s.newUpdateFolder + QStringLiteral("Update.txt"));
    // With no valid list, or no file named in it, nothing is replaced and nothing is reported.
    if (!list.valid || !QFileInfo::exists(s.newUpdateFolder + list.file)) return;
    // Downloaded code runs only when the signed manifest describes it exactly so, as a program.
    updates::Manifest manifest;
    const updates::ManifestEntry* entry = nullptr;
    // Each check runs only if the one before it passed. entry is set only by
    // checkListAgainstManifest, and when an earlier check fails the !verified test below stops
    // evaluation before entry is read.
    Status verified = updates::readManifest(
        s.newUpdateFolder + QString::fromUtf8(updates::kManifestName),
        s.newUpdateFolder + QString::fromUtf8(updates::kManifestSignatureName),
        QDateTime::currentDateTimeUtc(), manifest);
    if (verified)
        verified = updates::checkListAgainstManifest(
            QStringLiteral("Update.txt"), {list.stamp, list.target, list.file}, manifest, &entry);
    if (verified) verified = updates::checkFileAgainstEntry(s.newUpdateFolder + list.file, *entry);
    if (!verified || entry->mode != updates::FileMode::Program) {
        ReportStatus(QStringLiteral("更新程式沒有通過驗證，沒有更新：") + list.file);
        return;
    }
    // Both the folder and the full path are derived from the list's target; either can come back
    // empty.
    const auto sub = updater::targetSubFolder(list.target);
    const QString target = updater::installTargetPath(s.installFolder, list.target, list.file);
    // The folder must lie inside the installation before anything is written there.
    if (!sub || target.isEmpty() || !updates::staysInside(s.installFolder, *sub)) {
        ReportStatus(QStringLiteral("更新清單的目的地不在安裝資料夾內：") + list.target);
        return;
    }
    ReportStatus(QStringLiteral("檔案更新中...") + list.file + QStringLiteral(" (1/1)"));
    // The destination folder is created first, so installWhole has a folder to write into.
    ensureFolder(QFileInfo(target).path());
    // Written whole beside the old one with a program's mode, then renamed over it.
    if (const Status installed =
            updates::installWhole(s.newUpdateFolder + list.file, target,
                                  updates::permissionsOf(updates::FileMode::Program));
        !installed)
        ReportStatus(QStringLiteral("無法更新檔案：") + list.file);
}

// Filled in by the worker and read by downloaded() only after the job has finished.
struct frmSystemUpdate::Outcome {
    ListsFetched lists;
    FilesDownloaded files;
};

void frmSystemUpdate::runUpdate() {
    if (job_->isRunning()) return;
    ReportStatus(QStringLiteral("檢查是否有更新資料......"));
    lblOK_->setEnabled(false);
    auto outcome = std::make_shared<Outcome>();
    // Removes every connection from the job to this dialog, including progressed, so handlers do
    // not pile up over repeated runs; progressed is then connected again.
    job_->disconnect(this, nullptr);
    connect(job_, &BackgroundJob::progressed, this, &frmSystemUpdate::ReportStatus);
    connect(job_, &BackgroundJob::finished, this, [this, outcome] {
        lblOK_->setEnabled(true);
        if (closeWhenDone_) {
            closeWhenDone_ = false;
            close();
            return;
        }
        downloaded(*outcome);
    });
    // settings and client are captured as copies, so the worker never reaches into the shared
    // context.
    job_->start([outcome, settings = context_.settings,
                 client = context_.remote](BackgroundJob& job) mutable {
        client.setCancellation(job.cancellation());
        outcome->lists = fetchNewLists(settings, client);
        // Files are downloaded only when the lists were fetched completely and at least one is
        // new.
        if (outcome->lists.step != UpdateStep::Done || outcome->lists.count == 0) return;
        outcome->files = downloadListedFiles(settings, client,
                                             [&job](const QString& text) { job.report(text); });
    });
}

void frmSystemUpdate::downloaded(const Outcome& outcome) {
    // The lists' step wins unless it is Done; for example, lists Done and files Failed give
    // Failed.
    const UpdateStep step =
        outcome.lists.step != UpdateStep::Done ? outcome.lists.step : outcome.files.step;
    // A cancelled run ends quietly, with no message.
    if (step == UpdateStep::Cancelled) return;
    if (step == UpdateStep::Unreachable) {
        // The update site did not answer ten times: said with its address, and the program ends.
        const QString error =
            outcome.lists.error.isEmpty() ? outcome.files.error : outcome.lists.error;
        context_.dialogs.message(error, MsgIcon::Information, MsgButtons::Ok, kCheck);
        context_.actions.endProgram(1);
        return;
    }
    // With no new lists nothing was downloaded, so the files' outcome is not looked at.
    if (outcome.lists.count == 0) {
        ReportStatus(QStringLiteral("沒有更新的檔案！"));
        context_.dialogs.message(QStringLiteral("沒有更新的檔案！"), MsgIcon::Information,
                                 MsgButtons::Ok, kCheck);
        return;
    }
    if (step == UpdateStep::Failed) {
        ReportStatus(QStringLiteral("檔案下載失敗！"));
        context_.dialogs.message(QStringLiteral("檔案下載失敗！"), MsgIcon::Information,
                                 MsgButtons::Ok, kCheck);
        return;
    }
    // The update program is replaced first, so handOver starts the new one.
    replaceUpdateProgram();
    handOver();
}

void frmSystemUpdate::handOver() {
    const ProductSettings& s = context_.settings;
    const QString updater = s.installFolder + u'/' + programFileName(QStringLiteral("Update"));
    // A missing updater and an updater that will not start each get their own message.
    if (QFileInfo(updater).isFile()) {
        if (context_.actions.startDetached(updater, QString())) {
            context_.actions.endProgram(0);
            return;
        }
        // The menu stays open and says so; ending would leave the teacher with nothing.
        const QString text = QStringLiteral("無法啟動更新程式：") + QStringLiteral("\r\n") +
                             QDir::toNativeSeparators(updater);
        ReportStatus(text);
        context_.dialogs.message(text, MsgIcon::Information, MsgButtons::Ok, kCheck);
        return;
    }
    const QString text = QStringLiteral("檔案下載失敗！") + QStringLiteral("找不到更新程式：") +
                         QStringLiteral("\r\n") + QDir::toNativeSeparators(updater);
    ReportStatus(text);
    context_.dialogs.message(text, MsgIcon::Information, MsgButtons::Ok, kCheck);
}

BackgroundJob* checkForUpdates(MenuContext& context, QWidget* owner) {
    const ProductSettings& s = context.settings;
    // An update cut off by a crash or a power cut is finished (or rolled back) by the update
    // program from its journal; emptying the update folders now would lose its files.
    if (updates::journalExists(s.installFolder)) {
        // Built the same way as the path handOver() uses.
        const QString updater = s.installFolder + u'/' + programFileName(QStringLiteral("Update"));
        context.dialogs.message(QStringLiteral("上次的系統更新沒有完成，現在會繼續完成更新。"),
                                MsgIcon::Information, MsgButtons::Ok, QStringLiteral("系統更新"));
        // The menu ends only when the update program has really started; otherwise it stays open
        // and explains why.
        if (context.actions.startDetached(updater, QString())) {
            context.actions.endProgram(0);
            return nullptr;
        }
        context.dialogs.message(QStringLiteral("無法啟動更新程式：") + QStringLiteral("\r\n") +
                                    QDir::toNativeSeparators(updater),
                                MsgIcon::Information, MsgButtons::Ok, kCheck);
        return nullptr;
    }
    // Emptied before fetching, and again in the finished handler, so fetched lists never outlast
    // the check.
    clearUpdateFolders(s);
    auto* job = new BackgroundJob(owner);
    auto fetched = std::make_shared<ListsFetched>();
    // context is captured by reference and must outlive the job; the job deletes itself later
    // through deleteLater().
    QObject::connect(job, &BackgroundJob::finished, job, [&context, owner, job, fetched] {
        job->deleteLater();
        clearUpdateFolders(context.settings);
        if (fetched->step == UpdateStep::Cancelled) return;
        if (fetched->step == UpdateStep::Unreachable) {
            context.dialogs.message(fetched->error, MsgIcon::Information, MsgButtons::Ok, kCheck);
            context.actions.endProgram(1);
            return;
        }
        // When there is nothing new, the menu carries on without a word.
        if (fetched->count == 0) return;
        QString question = QStringLiteral("有新的更新的程式，是否要更新？");
        // Users who are not administrators get an extra warning advising them to skip the update.
        if (!context.adminUser)
            question += QStringLiteral("\r\n\r\n") +
                        QStringLiteral("因為您的登入權限不屬於系統管理者，") +
                        QStringLiteral("\r\n") + QStringLiteral("更新資料可能會造成錯誤，") +
                        QStringLiteral("\r\n") +
                        QStringLiteral("建議您略過此更新或是改用系統管理員帳號登入！");
        if (context.dialogs.message(question, MsgIcon::Information, MsgButtons::YesNo,
                                    QStringLiteral("系統更新")) != MsgAnswer::Yes)
            return;
        // The dialog fetches the lists again on its own; the lists gathered here were already
        // cleared above.
        frmSystemUpdate form(context, owner);
        form.exec();
    });
    job->start([fetched, settings = s, client = context.remote](BackgroundJob& running) mutable {
        client.setCancellation(running.cancellation());
        *fetched = fetchNewLists(settings, client);
    });
    // nullptr only on the journal path; otherwise the running job, owned by owner.
    return job;
}

}  // namespace qbt
