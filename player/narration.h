#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

class QAudioOutput;
class QMediaPlayer;

namespace qbt {

class PageSound;

// The pages' voices in the desktop player and the previewer. A page's voice starts when its page
// opens, once the page-turn sound is over, and stops when the page turns. Reading aloud
// (自動朗讀) asks for the next page at the end of each voice; a page without a voice stays a few
// seconds. Turning reading off pauses, turning it on again goes on from there.
class Narration : public QObject {
    Q_OBJECT
  public:
    static constexpr int kSilentPageMs = 4000;       // a page without a voice, while reading
    static constexpr int kAfterVoiceMs = 600;        // the pause after a voice before the turn
    static constexpr int kTurnSoundLongestMs = 900;  // the voice never waits longer than this

    // voices: one per leaf of the book (the cover first), the full path or empty.
    Narration(std::vector<QString> voices, PageSound* turnSound, QObject* parent = nullptr);
    ~Narration() override;

    bool hasVoices() const;
    // The leaf now shown: its voice is started (after the turn sound) and any other stopped.
    void pageOpened(int index);
    void setReading(bool reading);
    bool isReading() const { return reading_; }
    // The leaf whose voice is being played, -1 when none is.
    int speaking() const { return speaking_; }
    // The player of the voices once one has been played; null while silent.
    QMediaPlayer* mediaPlayer() const { return player_; }
    void setSilentPageMs(int ms) { silentMs_ = ms; }

  Q_SIGNALS:
    void turnWanted();  // reading: the next page, please
    void readingChanged(bool reading);
    void speakingChanged(int index);

  private:
    bool ensurePlayer();
    void startVoice();
    void voiceEnded();
    void waitThenTurn(int ms);
    void setSpeaking(int index);

    std::vector<QString> voices_;
    PageSound* turnSound_;
    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    bool checked_ = false;
    int current_ = 0;
    int speaking_ = -1;
    bool reading_ = false;
    bool voiceDone_ = false;  // the current page's voice has been heard to its end
    int silentMs_ = kSilentPageMs;
    int waitLeftMs_ = -1;  // what was left of a wait when reading paused
    QTimer due_;           // the end of the turn sound, at the latest
    QTimer wait_;          // until the next turn while reading
    QMetaObject::Connection turnSoundEnd_;
};

}  // namespace qbt
