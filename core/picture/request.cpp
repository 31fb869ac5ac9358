/*
 * Encodes and decodes the single-line requests and answers exchanged with the picture worker.
 * Request fields are escaped so that none holds a raw tab or line break; tabs can then separate
 * the fields and a newline can end the line. unescapeField reverses escapeField's four escapes and
 * refuses anything else. Answers are not escaped: oneLine turns separators in the code and message
 * into spaces.
 */
#include "request.h"

#include <charconv>

namespace qbt::picture {

// Only backslash, tab, line feed and carriage return change; e.g. a, tab, b becomes a, backslash,
// t, b.
std::string escapeField(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

bool unescapeField(std::string_view field, std::string& text) {
    // On false, text holds only what was decoded before the bad character.
    text.clear();
    for (std::size_t i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // An escaped field never contains these characters raw, so finding one means the line is
        // not a well-formed request.
        if (c == '\r' || c == '\n' || c == '\t' || c == '\0') return false;
        if (c != '\\') {
            text += c;
            continue;
        }
        // A lone backslash at the end has nothing to escape.
        if (++i == field.size()) return false;
        switch (field[i]) {
            case '\\':
                text += '\\';
                break;
            case 't':
                text += '\t';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            default:
                return false;
        }
    }
    return true;
}

std::string encodeRequest(std::string_view source, std::string_view page, std::string_view thumb) {
    return escapeField(source) + '\t' + escapeField(page) + '\t' + escapeField(thumb) + '\n';
}

bool decodeRequest(std::string_view line, std::string& source, std::string& page,
                   std::string& thumb) {
    std::string* fields[] = {&source, &page, &thumb};
    for (int i = 0; i < 3; ++i) {
        const std::size_t tab = line.find('\t');
        // The first two fields must end at a tab and the third must hold none: "a\tb\tc" passes,
        // while "a\tb" and "a\tb\tc\td" fail.
        if ((tab == std::string_view::npos) != (i == 2)) return false;
        const std::string_view field = line.substr(0, tab);
        if (field.empty() || !unescapeField(field, *fields[i])) return false;
        // After the third field the whole rest of the line is consumed.
        line.remove_prefix(i == 2 ? line.size() : tab + 1);
    }
    return true;
}

namespace {
// Answers are not escaped, so separators become spaces and the answer stays one line.
std::string oneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\t' || c == '\n' || c == '\r' || c == '\0') c = ' ';
    return out;
}

bool number(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars must consume the whole text and accepts a leading minus, so the check on value
    // refuses negatives.
    return ec == std::errc() && end == text.data() + text.size() && value >= 0;
}
}  // namespace

std::string encodeAnswer(const WorkerAnswer& answer) {
    if (answer.ok)
        return "OK " + std::to_string(answer.width) + ' ' + std::to_string(answer.height) + '\n';
    return "ERR " + oneLine(answer.code) + ' ' + oneLine(answer.message) + '\n';
}

bool decodeAnswer(std::string_view line, WorkerAnswer& answer) {
    // answer.ok is false on every false return.
    answer = WorkerAnswer();
    if (line.starts_with("OK ")) {
        line.remove_prefix(3);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) return false;
        // "OK 640 480" gives 640 and 480; "OK 640" fails, and "OK 640 480 x" fails because "480 x"
        // is not entirely a number.
        answer.ok = number(line.substr(0, space), answer.width) &&
                    number(line.substr(space + 1), answer.height);
        return answer.ok;
    }
    if (!line.starts_with("ERR ")) return false;
    line.remove_prefix(4);
    const std::size_t space = line.find(' ');
    answer.code = std::string(line.substr(0, space));
    // "ERR damaged" gives the code with an empty message; "ERR " fails because its code is empty.
    if (space != std::string_view::npos) answer.message = std::string(line.substr(space + 1));
    return !answer.code.empty();
}

}  // namespace qbt::picture
