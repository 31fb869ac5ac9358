#pragma once

#include "navigator.h"
#include "publish_context.h"

namespace qbt {

class frmPublish_Type;

// The publisher program: checks its command line, opens the catalog and shows its first window.
class PublishApp {
  public:
    PublishApp(const QString& installFolder, Dialogs& dialogs, SystemActions& actions,
               const Clock& clock = systemClock());

    // False when the program must end: the argument text was refused (the user was told and
    // the program's end requested) or the catalog could not be opened.
    bool start(const QString& argumentText);

    PublishContext& context() { return context_; }
    PublishNavigator& navigator() { return navigator_; }
    frmPublish_Type* typeForm() const;

  private:
    PublishContext context_;
    PublishNavigator navigator_;
};

}  // namespace qbt
