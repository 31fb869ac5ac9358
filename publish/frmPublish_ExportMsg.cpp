#include "frmPublish_ExportMsg.h"

#include "publish_context.h"
#include "style.h"
#include "system_actions.h"
#include "ui_helpers.h"

#include <QLabel>
#include <QPushButton>

namespace qbt {

frmPublish_ExportMsg::frmPublish_ExportMsg(PublishContext& context, QWidget* owner)
    : QDialog(owner), context_(context) {
    setObjectName(QStringLiteral("frmPublish_ExportMsg"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(520, 330);
    setFormTitle(this, context_.settings, QStringLiteral("小提醒"), context_.user.userName);

    // Ideographic spaces (U+3000) pad the heading on both sides.
    auto* label1 = new QLabel(QStringLiteral("\u3000\u3000\u3000請注意\u3000\u3000\u3000"), this);
    label1->setObjectName(QStringLiteral("Label1"));
    label1->setFont(style::kaiFont(20));
    label1->setGeometry(30, 18, 460, 40);
    label1->setAlignment(Qt::AlignCenter);
    // The note breaks lines with \r\n and puts the user name before its last sentence.
    auto* lblNote =
        new QLabel(QStringLiteral("還沒產生電子書前，您可以無限次修改電子書的內容。") +
                       QStringLiteral("\r\n") +
                       QStringLiteral("電子書產生後，您將無法再對該本電子書進行編輯或增修。") +
                       QStringLiteral("\r\n\r\n") + context_.user.userName +
                       QStringLiteral("製作，應尊重相關著作權法。"),
                   this);
    lblNote->setObjectName(QStringLiteral("lblNote"));
    lblNote->setWordWrap(true);
    lblNote->setGeometry(30, 66, 460, 120);
    auto* label6 = new QLabel(QStringLiteral("確定要開始產生？"), this);
    label6->setObjectName(QStringLiteral("Label6"));
    label6->setGeometry(30, 196, 300, 30);
    // A flat, borderless, underlined push button gives a clickable link-style text.
    Label2_ = new QPushButton(QStringLiteral("著作權法規"), this);
    Label2_->setObjectName(QStringLiteral("Label2"));
    Label2_->setFlat(true);
    Label2_->setCursor(Qt::PointingHandCursor);
    Label2_->setStyleSheet(
        QStringLiteral("color:#1F3A68; text-decoration: underline; border:none;"));
    Label2_->setGeometry(370, 196, 120, 30);
    cmdStartExport_ =
        style::commandButton(this, QStringLiteral("cmdStartExport"), QStringLiteral("產生電子書"));
    cmdStartExport_->setGeometry(110, 250, 140, 44);
    cmdNoWait_ =
        style::commandButton(this, QStringLiteral("cmdNoWait"), QStringLiteral("等等，我再想想"));
    cmdNoWait_->setGeometry(270, 250, 150, 44);

    connect(cmdStartExport_, &QPushButton::clicked, this, [this] {
        exportConfirmed_ = true;
        close();
    });
    connect(cmdNoWait_, &QPushButton::clicked, this, [this] {
        exportConfirmed_ = false;
        close();
    });
    connect(Label2_, &QPushButton::clicked, this,
            [this] { context_.actions.openDocument(QString::fromLatin1(kCopyrightLawPage)); });
}

}  // namespace qbt
