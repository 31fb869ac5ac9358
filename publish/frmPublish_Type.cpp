#include "frmPublish_Type.h"

#include "publish_context.h"
#include "style.h"
#include "ui_helpers.h"

#include <QCloseEvent>
#include <QLabel>
#include <QVBoxLayout>

namespace qbt {

frmPublish_Type::frmPublish_Type(PublishContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(QStringLiteral("frmPublish_Type"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setFixedSize(kWidth, kHeight);

    auto* heading = new QLabel(QStringLiteral("分類管理"), this);
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setFont(style::kaiFont(24));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();

    setFormTitle(this, context_.settings, QStringLiteral("分類管理"), context_.user.userName);
    context_.db.openDatabase();
}

void frmPublish_Type::closeEvent(QCloseEvent* event) {
    // The connection stays open only while one publisher window replaces another.
    if (!context_.switchingForm) context_.db.closeDatabase();
    event->accept();
}

}  // namespace qbt
