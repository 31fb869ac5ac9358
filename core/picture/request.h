#pragma once

#include <string>
#include <string_view>

// The lines between the import and the picture worker. A request is one line
//     <source>\t<page>\t<thumb>\n
// with backslash, tab, newline and carriage return in each path written as \\ \t \n \r.
// The answer is one line: "OK <width> <height>\n" (the picture's size as seen, orientation
// applied) or "ERR <code> <message>\n" with code one of unsupported, damaged, toolarge,
// unreadable, writefailed.
namespace qbt::picture {

std::string escapeField(std::string_view text);
// False for an unknown escape or a backslash at the end.
bool unescapeField(std::string_view field, std::string& text);

// The request line, its newline included.
std::string encodeRequest(std::string_view source, std::string_view page, std::string_view thumb);
// line without its newline; false unless it holds exactly three non-empty, well escaped fields
// (a raw carriage return, newline or NUL in a field is refused).
bool decodeRequest(std::string_view line, std::string& source, std::string& page,
                   std::string& thumb);

struct WorkerAnswer {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string code;     // empty when ok
    std::string message;  // one line; tabs and line breaks become spaces
};

std::string encodeAnswer(const WorkerAnswer& answer);            // newline included
bool decodeAnswer(std::string_view line, WorkerAnswer& answer);  // line without its newline

}  // namespace qbt::picture
