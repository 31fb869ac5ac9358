/*
 * Formats security events as single lines of the form "<priority>event=NAME key=\"value\" …" and
 * writes them to standard error under a per-second limit. format escapes and shortens values.
 * write counts lines per steady-clock second in static state guarded by one mutex. The first line
 * of a new second first reports how many lines were dropped before it.
 */
#include "security_log.h"

#include "utf8.h"

#include <chrono>
#include <cstdio>
#include <mutex>

namespace qbt::server::securitylog {

namespace {

constexpr std::size_t maxValue = 200;  // bytes of one value before escaping
constexpr std::size_t maxLine = 2048;

// Cuts text to at most max bytes without splitting a UTF-8 sequence.
std::string_view cut(std::string_view text, std::size_t max, bool& shortened) {
    shortened = text.size() > max;
    if (!shortened) return text;
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

void appendQuoted(std::string& line, std::string_view value) {
    bool shortened = false;
    const std::string_view text = cut(value, maxValue, shortened);
    // Bytes of broken UTF-8 are escaped too: journald would store the line as binary otherwise.
    const bool utf8 = isValidUtf8(text);
    line += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            line += '\\';
            line += c;
        } else if (byte < 0x20 || byte == 0x7F || (byte >= 0x80 && !utf8)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            line += escaped;
        } else {
            line += c;
        }
    }
    if (shortened) line += "...";
    line += '"';
}

std::mutex mutex;
std::int64_t currentSecond = -1;
int linesThisSecond = 0;
long suppressed = 0;

void emit(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace

std::string format(Priority priority, std::string_view event, std::initializer_list<Field> fields) {
    std::string line = "<" + std::to_string(static_cast<int>(priority)) + ">event=";
    line += event;
    for (const auto& [key, value] : fields) {
        // Fields stop once the line reaches maxLine, so a line can run past it by at most one
        // field.
        if (line.size() >= maxLine) break;
        line += ' ';
        line += key;
        line += '=';
        appendQuoted(line, value);
    }
    return line;
}

void write(Priority priority, std::string_view event, std::initializer_list<Field> fields) {
    const std::string line = format(priority, event, fields);
    const std::int64_t second = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
    std::lock_guard lock(mutex);
    if (second != currentSecond) {
        currentSecond = second;
        linesThisSecond = 0;
        if (suppressed > 0) {
            const std::string count = std::to_string(suppressed);
            // The report does not count against linesThisSecond, and it appears only when a later
            // line arrives.
            emit(format(Priority::Warning, "log_suppressed", {{"count", count}}));
            suppressed = 0;
        }
    }
    if (linesThisSecond >= linesPerSecond) {
        ++suppressed;
        return;
    }
    ++linesThisSecond;
    emit(line);
}

}  // namespace qbt::server::securitylog
