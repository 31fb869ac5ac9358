#pragma once

#include <QString>

namespace qbt {

// Outcome of an operation that can fail: empty error text means success.
class Status {
  public:
    static Status success() { return Status(); }
    static Status failure(QString error) {
        Status s;
        s.error_ = error.isEmpty() ? QStringLiteral("unknown error") : std::move(error);
        return s;
    }
    bool ok() const { return error_.isEmpty(); }
    explicit operator bool() const { return ok(); }
    const QString& error() const { return error_; }

  private:
    QString error_;
};

}  // namespace qbt
