// How both programs say what they could not do: one line on standard error
// that begins with the name the program is run by, "server_ipv6: ...".
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Room for the longest report: a sender's address, a count, a reason. A
// longer one is cut, and still ends its line.
constexpr std::size_t LONGEST_REPORT = 256;

// Fills `line` with "program: ", the formatted text, then ": " and the
// system's reason for `error` unless it is 0, and a line feed; returns its
// length. The one place where a report takes its shape.
[[gnu::format(printf, 4, 0)]] inline std::size_t fillReport(char (&line)[LONGEST_REPORT],
                                                            const char* program, int error,
                                                            const char* format, va_list arguments)
{
    const std::size_t room = sizeof line - 1;  // the line feed's byte stays free
    std::size_t length = 0;
    const auto appended = [&](int count) {
        if (count > 0) {
            length += std::min(static_cast<std::size_t>(count), room - length - 1);
        }
    };
    appended(std::snprintf(line, room, "%s: ", program));
    appended(std::vsnprintf(line + length, room - length, format, arguments));
    if (error != 0) {
        appended(std::snprintf(line + length, room - length, ": %s", std::strerror(error)));
    }
    line[length++] = '\n';
    return length;
}

// Makes the report that fillReport makes and gives it to
// `write(line, length)`, for one write.
template <typename Write>
[[gnu::format(printf, 4, 0)]] void writeReport(const Write& write, const char* program, int error,
                                               const char* format, va_list arguments)
{
    char line[LONGEST_REPORT];
    write(line, fillReport(line, program, error, format, arguments));
}

// Writes the report that fillReport makes on standard error, in one write;
// returns the exit status 1. (The server, while it serves, writes its reports
// by the writes that its ending signals can end instead.)
[[gnu::format(printf, 3, 4)]] inline int reportFailure(const char* program, int error,
                                                       const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeReport(
        [](const char* line, std::size_t length) { (void)std::fwrite(line, 1, length, stderr); },
        program, error, format, arguments);
    va_end(arguments);
    return 1;
}
