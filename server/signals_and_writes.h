// The signals that end the server and the writes they can cut short, in one
// unit, as the end's rule depends on the write under way. SIGTERM, SIGINT
// and SIGHUP are taken so that the server ends only between two pieces of
// work, with every line written; the writes, of its lines and its reports to
// standard output and standard error, are the one place where it waits for
// someone else with work under way, and so where the signals get through.
//
// The rule, kept here alone: the first of them taken is the request to end,
// and the server ends by it. That signal again (Ctrl-C twice, kill twice)
// ends the server at once, by that signal: from then on only a regular file,
// which never waits for a reader, is still written. Another of them joins the
// request under way (a service manager's SIGTERM followed at once by SIGHUP).
//
// The signals are let through only inside writeAll, the waits that take
// waitMask() and takePending() after a wait. A repeat taken inside writeAll,
// on an output that is not a file, ends the server in the handler; one taken
// anywhere else is seen by writeAll, with the signals held, before its next
// write or wait.
#pragma once

#include "failure_report.h"

#include <csignal>
#include <cstdarg>
#include <cstddef>

class SignalsAndWrites {
public:
    // Blocks the three and has their handler note them, except one that the
    // server was started with ignored (nohup, a background job), which stays
    // ignored; notes which of standard output and standard error is a
    // regular file. False, with errno set, when the system refuses.
    bool hold();

    // The mask to wait under: the one the server started with, less the three.
    const sigset_t& waitMask() const { return waitMask_; }

    // The first signal taken since hold(), 0 while none has come.
    int noted() const;

    // Whether the signal noted has come again.
    bool askedAgain() const;

    // Writes all `length` bytes, the signals let through while a write may
    // wait. A full non-blocking output is waited for. Once the end is asked
    // again, a write or wait to anything but standard output or standard
    // error noted as a regular file ends the server by the signal noted.
    // Returns 0, or the error that stopped the write: EIO for an output that
    // has hung up; `written`, when given, is then the count of bytes that
    // went before it.
    int writeAll(int descriptor, const char* bytes, std::size_t length,
                 std::size_t* written = nullptr);

    // Lets in the three if one of them is pending: a wait that returns for
    // a descriptor ready leaves a signal that came with it pending.
    void takePending() const;

    // Ends the process by the signal noted, whatever else is pending then;
    // returns only when none was noted.
    void endByNotedSignal();

private:
    // Whether the descriptor is one noted as a regular file by hold().
    bool isFile(int descriptor) const;

    sigset_t waitMask_{};
    bool standardIsFile_[3] = {};  // by descriptor: 1 standard output, 2 standard error
};

// Writes the report that fillReport makes on standard error (descriptor 2) by
// `output.writeAll`, writeAll above or one that writes the lines held first:
// the server's way of reporting while it serves. A report that cannot be
// written is lost: there is nowhere else to say it.
template <typename Output>
[[gnu::format(printf, 4, 5)]] void reportError(Output& output, const char* program, int error,
                                               const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    writeReport(
        [&output](const char* line, std::size_t length) { (void)output.writeAll(2, line, length); },
        program, error, format, arguments);
    va_end(arguments);
}

// Makes a write to a reader that has gone, or past a file-size limit, fail
// with an error (EPIPE, EFBIG) instead of ending the server by SIGPIPE or
// SIGXFSZ. False, with errno set, when the system refuses.
bool ignoreWriteSignals();
