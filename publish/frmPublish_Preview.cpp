#include "frmPublish_Preview.h"

#include "navigator.h"

namespace qbt {

frmPublish_Preview::frmPublish_Preview(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Preview, QStringLiteral("frmPublish_Preview"),
                  QStringLiteral("預覽電子書")) {}

}  // namespace qbt
