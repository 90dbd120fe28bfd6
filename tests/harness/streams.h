// Pipes whose both ends the test holds, for the parts and the programs to
// write on, and reading what comes on a descriptor with a bounded wait.
#pragma once

#include "harness/files.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace harness {

// What comes on the descriptor until nothing more does for `quiet`, the
// timeout passes or that many lines have come, whichever is first.
std::string readWhileComing(int descriptor, Milliseconds quiet, Milliseconds timeout,
                            std::size_t lines = SIZE_MAX);

// A pipe; both ends closed with it, or before.
class Pipe {
public:
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return readEnd_; }
    int writeEnd() const { return writeEnd_; }
    // The test's own copy of the write end must go once a program holds one,
    // or the reader never sees the end.
    void closeWriteEnd();
    // The reader goes away.
    void closeReadEnd();
    // Everything that comes until nothing more does for 100 ms.
    std::string readNow() const;

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

// Shrinks the pipe to one page and fills it, so that the next write to it
// waits, blocking or not as its write end is left; the bytes it holds.
std::size_t fillPipe(int writeEnd, bool leaveNonBlocking = false);

}  // namespace harness
