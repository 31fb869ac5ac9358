/*
 * Keeps at most one live instance of each of the five publisher windows and switches between them
 * on navigation bar choices. A slot is filled when it is empty, or again once its window has been
 * closed. goToPublishFunction raises switchingForm around a switch, so the caller's close leaves
 * the database open for the new window, which is shown first. For Exit it clears switchingForm
 * before closing the caller, so that window's unload closes the database.
 */
#include "navigator.h"

#include "dialogs.h"
#include "frmPublish_Ebooks.h"
#include "frmPublish_EbooksExport.h"
#include "frmPublish_EbooksSound.h"
#include "frmPublish_Preview.h"
#include "frmPublish_Type.h"
#include "publish_context.h"
#include "system_actions.h"

#include <QFileInfo>

namespace qbt {

PublishNavigator::PublishNavigator(PublishContext& context) : context_(context) {}

PublishNavigator::~PublishNavigator() {
    // QPointer turns null once a closed window is deleted (WA_DeleteOnClose), so only windows
    // still alive are deleted here.
    for (auto& form : forms_) delete form.data();
}

PublishForm* PublishNavigator::form(int entry) const {
    return entry >= 0 && entry < static_cast<int>(forms_.size()) ? forms_[entry].data() : nullptr;
}

PublishForm* PublishNavigator::create(int entry) {
    switch (entry) {
        case Categories:
            return new frmPublish_Type(context_, *this);
        case Ebooks:
            return new frmPublish_Ebooks(context_, *this);
        case Sounds:
            return new frmPublish_EbooksSound(context_, *this);
        case Preview:
            return new frmPublish_Preview(context_, *this);
        case Generate:
            return new frmPublish_EbooksExport(context_, *this);
        default:
            return nullptr;
    }
}

PublishForm* PublishNavigator::showForm(int entry) {
    if (entry < 0 || entry >= static_cast<int>(forms_.size())) return nullptr;
    // A closed window is marked unloaded while it awaits deletion, so a fresh one replaces it;
    // e.g. reopening Ebooks after closing it builds a new frmPublish_Ebooks.
    if (!forms_[entry] || forms_[entry]->isUnloaded()) forms_[entry] = create(entry);
    forms_[entry]->show();
    return forms_[entry];
}

QString PublishNavigator::teachingGuidePath() const {
    // The maker's document where a school has one; else the illustrated guide of the suite.
    QString document = context_.settings.installFolder + QStringLiteral("/教學說明.doc");
    if (QFileInfo(document).isFile()) return document;
    return context_.settings.installFolder + QStringLiteral("/help/index.html");
}

void PublishNavigator::goToPublishFunction(QWidget* caller, int n) {
    context_.switchingForm = true;
    context_.exitRequested = false;
    switch (n) {
        case Categories:
        case Ebooks:
        case Sounds:
        case Preview:
        case Generate:
            showForm(n);
            if (caller) caller->close();
            break;
        case TeachingGuide:
            // A missing file and a failed open both lead to the same message.
            if (!QFileInfo(teachingGuidePath()).isFile() ||
                !context_.actions.openDocument(teachingGuidePath()))
                context_.dialogs.message(QStringLiteral("找不到教學說明，請重新安裝電子書系統。"),
                                         MsgIcon::Information, MsgButtons::Ok,
                                         QStringLiteral("教學說明"));
            break;
        case Exit:
            context_.exitRequested = true;
            context_.switchingForm = false;
            if (caller) caller->close();
            break;
        default:
            break;
    }
    context_.switchingForm = false;
}

}  // namespace qbt
