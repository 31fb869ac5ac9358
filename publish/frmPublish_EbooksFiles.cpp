#include "frmPublish_EbooksFiles.h"

#include "publish_context.h"
#include "publish_form.h"
#include "style.h"
#include "ui_helpers.h"

#include <QLabel>

namespace qbt {

frmPublish_EbooksFiles::frmPublish_EbooksFiles(PublishContext& context,
                                               PublishNavigator& navigator, QWidget* owner)
    : QDialog(owner), context_(context), navigator_(navigator) {
    setObjectName(QStringLiteral("frmPublish_EbooksFiles"));
    setProperty("suiteForm", true);
    setAttribute(Qt::WA_StyledBackground);
    setModal(true);
    setFixedSize(PublishForm::kWidth, PublishForm::kHeight);
    auto* heading = new QLabel(QStringLiteral("圖檔維護"), this);
    heading->setObjectName(QStringLiteral("lblHeading"));
    heading->setFont(style::kaiFont(22));
    heading->setGeometry(31, 20, 360, 40);
    setFormTitle(this, context_.settings, QStringLiteral("圖檔維護"), context_.user.userName);
}

}  // namespace qbt
