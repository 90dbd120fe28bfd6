// How both programs say what they could not do.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Writes "program: what was tried: the system's reason for error" as one line
// on standard error; returns the exit status 1.
[[gnu::format(printf, 3, 4)]] inline int reportFailure(const char* program, int error,
                                                       const char* format, ...)
{
    char what[160];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(what, sizeof what, format, arguments);
    va_end(arguments);
    std::fprintf(stderr, "%s: %s: %s\n", program, what, std::strerror(error));
    return 1;
}
