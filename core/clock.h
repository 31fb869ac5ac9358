#pragma once

#include <QDateTime>

namespace qbt {

// Source of the current local time; replaced in tests.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
  public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

const Clock& systemClock();

}  // namespace qbt
