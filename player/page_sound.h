#pragma once

#include <QObject>
#include <QString>

class QAudioOutput;
class QMediaPlayer;

namespace qbt {

// The page-turn sound. Without an audio device the book stays silent: the player and its
// decoder are made only when there is somewhere to play to.
class PageSound : public QObject {
    Q_OBJECT
  public:
    enum class Output { WhenDeviceExists, Always };
    explicit PageSound(QString file, Output output = Output::WhenDeviceExists,
                       QObject* parent = nullptr);
    ~PageSound() override;

    void play();
    const QString& file() const { return file_; }
    int requests() const { return requests_; }
    // The player once a sound has been played to a device; null while silent.
    QMediaPlayer* mediaPlayer() const { return player_; }

  private:
    QString file_;
    Output output_;
    int requests_ = 0;
    bool checked_ = false;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
};

}  // namespace qbt
