// A terminal for a part's or a program's output, so that the test sees what
// a person at one would be shown.
#pragma once

#include "harness/streams.h"

#include <cstddef>
#include <string>

namespace harness {

// A pseudo-terminal: the program writes on the slave side, the test reads the
// master. The slave is raw, so that what the test reads is what the program
// wrote: the line discipline would otherwise turn each line feed into a
// carriage return and a line feed.
class Terminal {
public:
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Gives it that many columns (and 24 rows), as a window resized does; a
    // new terminal tells no width, 0 columns.
    void setWidth(unsigned short columns) const;
    // The side to give the program, as Stream::descriptor().
    int slave() const { return slave_; }
    // The test's own copy of the slave side, once the program holds one.
    void closeSlave();
    // Closes the master side, as a terminal window that is closed does.
    void hangUp();
    // Everything that comes until nothing more does for 100 ms.
    std::string readNow() const;
    // At most that many bytes of what has come, as a reader that takes a
    // little and stops; nothing when none has come within 100 ms.
    std::string readSome(std::size_t most) const;
    // Output processing as a terminal has it by default: each line feed
    // written as a carriage return and a line feed.
    void processOutput() const;
    // What the program has written, up to and with the first line feed, or
    // everything that came within the timeout.
    std::string readLine(Milliseconds timeout) const { return readLines(1, timeout); }
    // The same, up to and with the line feed of that many lines.
    std::string readLines(std::size_t count, Milliseconds timeout) const;

private:
    int master_ = -1;
    int slave_ = -1;
};

}  // namespace harness
