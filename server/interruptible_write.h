// Writes to standard output and standard error that may wait for their reader
// while the ending signals still end the server.
#pragma once

#include "ending_signals.h"

#include <cstddef>

// Writes all `length` bytes. While a write may wait, the ending signals get
// through; once the signal noted has come again, a write that would wait
// ends the server instead, by that signal. A full non-blocking output is
// waited for. Returns 0, or the error that stopped the write: EIO for an
// output that has hung up.
int writeAll(int descriptor, const char* bytes, std::size_t length, EndingSignals& signals);

// Makes a write to a reader that has gone, or past a file-size limit, fail
// with an error (EPIPE, EFBIG) instead of ending the server by SIGPIPE or
// SIGXFSZ. False, with errno set, when the system refuses.
bool ignoreWriteSignals();

// Writes "server: " and the formatted text as one line on standard error, as
// writeAll writes. A report that cannot be written is lost: there is nowhere
// else to say it.
[[gnu::format(printf, 2, 3)]] void reportLine(EndingSignals& signals, const char* format, ...);

// Reports "server: WHAT: the system's reason for error" as reportLine does.
[[gnu::format(printf, 3, 4)]] void reportError(EndingSignals& signals, int error,
                                               const char* format, ...);
