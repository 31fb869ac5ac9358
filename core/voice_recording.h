#pragma once

#include <QObject>
#include <QString>

class QProcess;
class QTimer;

namespace qbt {

struct RecordingOutcome {
    bool ok = false;
    QString code;     // nomicrophone, recordfailed, crashed
    QString message;  // said to the teacher
    QString file;     // when ok: the recording (a WAV the caller owns and removes)
    double seconds = 0;
};

// Records the teacher from the microphone, as a job: the voice worker records in a process of
// its own (the sound system's libraries never run in the publisher) and reports the level and
// the seconds while it records. stop() ends the recording; finished() follows start().
class VoiceRecording : public QObject {
    Q_OBJECT
  public:
    VoiceRecording(QString workerProgram, QString folder, QObject* parent = nullptr);
    ~VoiceRecording() override;  // a recording still running is given up, its file removed

    bool start();
    void stop();
    bool isRunning() const { return process_ != nullptr; }
    bool isRecording() const { return recording_; }  // the microphone is open

    static QString reasonText(const QString& code);

  Q_SIGNALS:
    void recordingStarted();
    void level(double peak, double seconds);  // peak from 0 to 1, ten times a second
    void finished(const qbt::RecordingOutcome& outcome);

  private:
    void readAnswers();
    void ended();

    QString program_;
    QString folder_;
    QString file_;
    QProcess* process_ = nullptr;
    QTimer* deadline_ = nullptr;
    QByteArray pending_;
    QString errorLine_;
    double doneSeconds_ = -1;
    bool recording_ = false;
};

// Removes what a publisher ended in the middle of making a voice left in a picture folder.
void removeVoicePartials(const QString& pictureFolder);

}  // namespace qbt
