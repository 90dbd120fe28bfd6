// Writes to standard output and standard error that may wait for their reader
// while the ending signals still end the server.
#pragma once

#include "ending_signals.h"

#include <cstddef>

// Writes all `length` bytes. While a write may wait, the ending signals get
// through; once the signal noted has come again, a write that would wait
// ends the server instead, by that signal. A full non-blocking output is
// waited for. Returns 0, or the error that stopped the write: EIO for an
// output that has hung up; `written`, when given, is then the count of bytes
// that went before it.
int writeAll(int descriptor, const char* bytes, std::size_t length, EndingSignals& signals,
             std::size_t* written = nullptr);

// Makes a write to a reader that has gone, or past a file-size limit, fail
// with an error (EPIPE, EFBIG) instead of ending the server by SIGPIPE or
// SIGXFSZ. False, with errno set, when the system refuses.
bool ignoreWriteSignals();

// Writes the report that fillReport makes, "program: WHAT: the system's
// reason for error", on standard error as writeAll writes: the server's way
// of reporting while it serves. A report that cannot be written is lost:
// there is nowhere else to say it.
[[gnu::format(printf, 4, 5)]] void reportError(EndingSignals& signals, const char* program,
                                               int error, const char* format, ...);
