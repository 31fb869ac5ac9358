#pragma once

#include <QFrame>

class QProgressBar;
class QTimer;

namespace qbt {

// A framed busy indicator over a window: a label and a bar that runs round while shown.
class BusyFrame : public QFrame {
    Q_OBJECT
  public:
    BusyFrame(const QString& text, QWidget* parent);

    void start(int maximum);  // shows the frame; the bar steps every 100 ms
    void stop();              // hides it
    QProgressBar* bar() const { return pbar_; }

  private:
    QProgressBar* pbar_;
    QTimer* Timer2_;
};

}  // namespace qbt
