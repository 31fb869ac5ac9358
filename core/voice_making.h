#pragma once

#include "page_voices.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

namespace qbt {

// The limits the voice worker runs under (its options before the work's arguments): room for ten
// minutes of sound and the sound libraries (about 1 GB of address space measured), a minute of
// CPU time for making a voice, and no life beyond the publisher's.
QStringList voiceWorkerLimits();

struct VoiceOutcome {
    bool ok = false;
    QString code;     // unreadable, silent, tooshort, toolong, writefailed, crashed, timeout
    QString message;  // said to the teacher
    PageVoice voice;  // when ok: the file now beside the page, and its length
};

// Makes a page's voice from a recording or an audio file, as a job: the voice worker program
// decodes, trims, evens and encodes it in a process of its own; the result is put in place
// beside the page (replacing its old voice) only when whole. finished() follows start().
class VoiceMaking : public QObject {
    Q_OBJECT
  public:
    VoiceMaking(QString workerProgram, QString pictureFolder, QObject* parent = nullptr);
    ~VoiceMaking() override;

    // False when it cannot start (finished() then does not follow).
    bool start(const QString& source, const QString& pictureFile);
    bool isRunning() const { return process_ != nullptr; }

    static QString reasonText(const QString& code);

  Q_SIGNALS:
    void finished(const qbt::VoiceOutcome& outcome);

  private:
    void ended();

    QString program_;
    QString folder_;
    QString target_;
    QString partial_;
    QProcess* process_ = nullptr;
    QTimer* timer_ = nullptr;
    bool timedOut_ = false;
};

}  // namespace qbt
