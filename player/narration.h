#pragma once

#include <QAudioFormat>
#include <QBuffer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <vector>

class QAudioDecoder;
class QAudioSink;

namespace qbt {

class PageSound;

// The pages' voices in the desktop player and the previewer. A page's voice starts when its page
// opens, once the page-turn sound is over, and stops when the page turns. Reading aloud
// (自動朗讀) asks for the next page at the end of each voice; a page without a voice stays a few
// seconds. Turning reading off pauses, turning it on again goes on from there.
// Voices are decoded ahead (the page shown and the next one) and played from memory straight to
// the sound system, so that a voice starts within milliseconds of its moment.
class Narration : public QObject {
    Q_OBJECT
  public:
    static constexpr int kSilentPageMs = 4000;       // a page without a voice, while reading
    static constexpr int kAfterVoiceMs = 600;        // the pause after a voice before the turn
    static constexpr int kTurnSoundLongestMs = 900;  // the voice never waits longer than this
    static constexpr int kBufferUs = 100000;         // of a voice handed to the sound system ahead

    // voices: one per leaf of the book (the cover first), the full path or empty.
    Narration(std::vector<QString> voices, PageSound* turnSound, QObject* parent = nullptr);
    ~Narration() override;

    bool hasVoices() const;
    // The leaf now shown: its voice is started (after the turn sound) and any other stopped.
    void pageOpened(int index);
    void setReading(bool reading);
    bool isReading() const { return reading_; }
    // The leaf whose voice is being played (or paused), -1 when none is.
    int speaking() const { return speaking_; }
    bool isPlaying() const;
    bool isPaused() const;
    // How much of the voice being played has gone to the sound system, in milliseconds.
    qint64 position() const;
    QString speakingFile() const { return speaking_ >= 0 ? playingFile_ : QString(); }
    void setSilentPageMs(int ms) { silentMs_ = ms; }

  Q_SIGNALS:
    void turnWanted();  // reading: the next page, please
    void readingChanged(bool reading);
    void speakingChanged(int index);

  private:
    struct Decoded {
        QString file;
        QByteArray pcm;
        bool done = false;
        bool failed = false;
    };
    bool canPlay();
    QString voiceOf(int index) const;
    Decoded* decodedFor(const QString& file);
    void decodeNext();
    void decodingEnded(bool failed);
    void startVoice();
    void stopVoice();
    void voiceEnded();
    void silentPage();
    void waitThenTurn(int ms);
    void setSpeaking(int index);
    qint64 inFlightUs() const;  // handed to the sound system, not heard yet

    std::vector<QString> voices_;
    PageSound* turnSound_;
    QAudioFormat format_;
    // The shown page's voice and the next page's, decoded; one decoder works at a time.
    std::vector<std::unique_ptr<Decoded>> decoded_;
    QAudioDecoder* decoder_ = nullptr;
    Decoded* decoding_ = nullptr;
    QAudioSink* sink_ = nullptr;
    QBuffer source_;
    QString playingFile_;
    bool startWhenDecoded_ = false;
    bool checked_ = false;
    bool device_ = false;
    int current_ = 0;
    int speaking_ = -1;
    bool reading_ = false;
    bool voiceDone_ = false;  // the current page's voice has been heard to its end
    int silentMs_ = kSilentPageMs;
    int waitLeftMs_ = -1;  // what was left of a wait when reading paused
    QTimer due_;           // the end of the turn sound
    QTimer wait_;          // until the next turn while reading
    QTimer tail_;          // the last of a voice, handed over but not heard yet
    int tailLeftMs_ = -1;
};

}  // namespace qbt
