#pragma once

#include "book_config.h"

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace qbt {

class BookView;
class Narration;
class PageSound;

// The reader's window: the notice as a title line, the open book, the page bar and a strip of
// thumbnails to jump with. The window keeps the keyboard focus; its parts never take it.
class PlayerWindow : public QWidget {
    Q_OBJECT
  public:
    // showTexts: the page texts shown under the pictures (the reader's last choice).
    PlayerWindow(const Book& book, const QString& title, bool showTexts = true,
                 QWidget* parent = nullptr);
    ~PlayerWindow() override;

    BookView* bookView() const { return view_; }
    PageSound* sound() const { return sound_; }
    Narration* narration() const { return narration_; }
    QPushButton* autoReadButton() const { return autoRead_; }
    QLabel* speakingLabel() const { return speaking_; }
    QListWidget* thumbnailStrip() const { return strip_; }
    QLabel* pageText() const { return text_; }
    QPushButton* textsButton() const { return textsToggle_; }
    bool textsShown() const;
    void setTextsShown(bool shown);
    // The page number bar text: "封面" or "第 n 頁／共 m 頁".
    QString pageLabel() const;
    // pageNumber of the shown page, empty on the cover.
    QString pageNumber() const;
    void toggleFullScreen();

  Q_SIGNALS:
    void viewShown(int index);
    void textsShownChanged(bool shown);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void showCurrent(int index);
    void fillStrip();

    Book book_;
    BookView* view_ = nullptr;
    PageSound* sound_ = nullptr;
    Narration* narration_ = nullptr;
    QPushButton* autoRead_ = nullptr;
    QLabel* speaking_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* pageLabel_ = nullptr;
    QPushButton* first_ = nullptr;
    QPushButton* prev_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* fullScreen_ = nullptr;
    QPushButton* textsToggle_ = nullptr;
    QLabel* text_ = nullptr;
    QListWidget* strip_ = nullptr;
};

}  // namespace qbt
