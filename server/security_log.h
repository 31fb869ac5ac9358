#pragma once
// Security events on standard error, one line each, for journald (SyslogLevelPrefix) and
// logrotate alike:  <4>event=login_throttled source="198.51.100.7" account="k01"
// Values are quoted, with quotes, backslashes and control characters escaped, and cut to a
// bounded length, so that a client cannot forge or split lines. Passwords are never logged.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace qbt::server::securitylog {

enum class Priority { Warning = 4, Notice = 5, Info = 6 };

using Field = std::pair<std::string_view, std::string_view>;

// The line as written (without the newline); exposed for the tests of the escaping.
std::string format(Priority priority, std::string_view event, std::initializer_list<Field> fields);

// Writes one line. At most linesPerSecond lines a second: a flood of events costs the log a
// summary line (event=log_suppressed count=N) instead of one line per event.
void write(Priority priority, std::string_view event, std::initializer_list<Field> fields);

constexpr int linesPerSecond = 100;

}  // namespace qbt::server::securitylog
