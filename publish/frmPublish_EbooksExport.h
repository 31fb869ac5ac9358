#pragma once

#include "publish_form.h"

namespace qbt {

// The window of this navigation entry; its list comes with its own piece of work.
class frmPublish_EbooksExport : public PublishForm {
    Q_OBJECT
public:
    frmPublish_EbooksExport(PublishContext& context, PublishNavigator& navigator);
};

}  // namespace qbt
