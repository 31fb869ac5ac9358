#include "frmPublish_EbooksSound.h"

#include "navigator.h"

namespace qbt {

frmPublish_EbooksSound::frmPublish_EbooksSound(PublishContext& context, PublishNavigator& navigator)
    : PublishForm(context, navigator, PublishNavigator::Sounds, QStringLiteral("frmPublish_EbooksSound"),
                  QStringLiteral("聲音效果")) {}

}  // namespace qbt
