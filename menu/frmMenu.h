#pragma once

#include <QPixmap>
#include <QWidget>

class QLabel;
class QPushButton;

namespace qbt {

struct MenuContext;

// The home of the menu program: greeting, the suite's functions and the tool sub-menu.
class frmMenu : public QWidget {
    Q_OBJECT
  public:
    explicit frmMenu(MenuContext& context);

    QPushButton* command(int index) const { return doFunc_[index]; }
    QPushButton* exitButton() const { return doExit_; }
    QLabel* welcome() const { return lblwelcome_; }
    bool toolsMenuOpen() const { return toolsMenuOpen_; }
    int backgroundShown() const { return backgroundShown_; }  // 1 or 2, the bgList picture

    void doFunc(int index);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void settleToolsMenu(int index);
    void startBeside(int index, const QString& argumentText);
    // Starts a sibling tool and settles the sub-menu once it has ended.
    void runTool(int index);
    // The program that entry index starts.
    QString programOf(int index) const;
    // Entries whose program is not installed look unavailable and say so in their tooltip.
    void markMissingPrograms();
    void sayMissing(int index);
    QString installed(const QString& baseName) const;

    MenuContext& context_;
    QLabel* Image11_;
    QPixmap bgList_[2];
    int backgroundShown_ = 1;
    QLabel* lblwelcome_;
    QPushButton* doFunc_[8] = {};
    QPushButton* doExit_;
    bool toolsMenuOpen_ = false;
};

}  // namespace qbt
