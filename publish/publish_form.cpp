/*
 * Builds the frame every main publisher window shares: a fixed size, a navigation bar whose clicks
 * go to the navigator with this window as the caller, a heading that shows the caption, and the
 * window title. Closing marks the window unloaded. It also closes the database unless a switch to
 * another window is under way.
 */
#include "publish_form.h"

#include "navigation_bar.h"
#include "navigator.h"
#include "publish_context.h"
#include "style.h"
#include "ui_helpers.h"

#include <QCloseEvent>
#include <QLabel>

namespace qbt {

PublishForm::PublishForm(PublishContext& context, PublishNavigator& navigator, int entry,
                         const QString& objectName, const QString& designCaption)
    : QWidget(nullptr), context_(context), navigator_(navigator) {
    setObjectName(objectName);
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setAttribute(Qt::WA_DeleteOnClose);  // closing a window unloads it
    setFixedSize(kWidth, kHeight);

    nav_ =
        new NavigationBar(QStringLiteral("doPublishFunc"), NavigationBar::publishCaptions(), this);
    nav_->setGeometry(0, 0, kWidth, 52);
    // Highlights this window's own function in the bar.
    nav_->markCurrentFunction(entry);
    connect(nav_, &NavigationBar::entryClicked, this,
            [this](int n) { navigator_.goToPublishFunction(this, n); });

    heading_ = new QLabel(designCaption, this);
    heading_->setObjectName(QStringLiteral("lblHeading"));
    heading_->setFont(style::kaiFont(22));
    heading_->setGeometry(31, 60, 360, 40);

    setFormTitle(this, context_.settings, designCaption, context_.user.userName);
}

int PublishForm::headingBottom() const {
    return heading_->geometry().bottom();
}

void PublishForm::closeEvent(QCloseEvent* event) {
    // The last window's unload closes the connection; a switch keeps it for the next window.
    if (!context_.switchingForm) context_.db.closeDatabase();
    // showForm sees this flag and builds a new window in place of this one, which is being
    // deleted.
    unloaded_ = true;
    event->accept();
}

}  // namespace qbt
