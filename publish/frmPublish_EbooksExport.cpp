#include "frmPublish_EbooksExport.h"

#include "navigator.h"

namespace qbt {

frmPublish_EbooksExport::frmPublish_EbooksExport(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Generate, QStringLiteral("frmPublish_EbooksExport"),
                  QStringLiteral("產生電子書")) {}

}  // namespace qbt
