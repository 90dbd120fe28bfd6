/*
 * Gathers lines in one buffer, to go out in blocks to a file or pipe, or singly to a terminal.
 * hold() appends a line and records where it ends. After a failed write, flush() finds by those
 * ends the line that was cut and moves its rest to the front of the buffer.
 */
#include "line_output.h"

#include "terminal_rows.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

LineOutput::LineOutput(int descriptor, SignalsAndWrites& signals, const char* program)
    : descriptor_(descriptor), signals_(signals), program_(program),
      onTerminal_(isatty(descriptor) == 1)
{
}

void LineOutput::hold(const char* text, std::size_t length)
{
    length = std::min(length, LONGEST_TEXT);
    if (length_ + (onTerminal_ ? LONGEST_TERMINAL_LINE : LONGEST_LINE) > sizeof bytes_) {
        flush();
    }
    char* line = bytes_ + length_;
    std::memcpy(line, PREFIX, sizeof PREFIX - 1);
    std::size_t size = sizeof PREFIX - 1;
    if (onTerminal_) {
        size += visible_.fill(text, length, terminalRows(descriptor_, PREFIX_SIZE), line + size);
    } else {
        std::memcpy(line + size, text, length);
        size += length;
    }
    line[size++] = '\n';
    length_ += size;
    lineEnds_[lines_++] = static_cast<std::uint16_t>(length_);
    if (onTerminal_) {
        flush();
    }
}

void LineOutput::flush()
{
    if (length_ == 0) {
        return;
    }
    std::size_t written = 0;
    const int error = signals_.writeAll(descriptor_, bytes_, length_, &written);
    // A write that stops inside a line leaves its start in the output: its
    // rest is kept, so that no line is glued to the next one written.
    std::size_t kept = 0;
    if (error != 0) {
        std::size_t line = 0;
        // With line ends 15 and 35 and 20 bytes written, this stops at the second line, whose last
        // 15 bytes are kept. It relies on a failed write having taken fewer than length_ bytes.
        while (lineEnds_[line] <= written) {
            ++line;
        }
        const std::size_t start = line == 0 ? 0 : lineEnds_[line - 1];
        // A rest at the front is kept even when none of it was written this time, as its beginning
        // is already out.
        if (written > start || (line == 0 && startsCut_)) {
            kept = lineEnds_[line] - written;
            std::memmove(bytes_, bytes_ + written, kept);
        }
    }
    length_ = kept;
    lines_ = kept > 0 ? 1 : 0;
    lineEnds_[0] = static_cast<std::uint16_t>(kept);
    startsCut_ = kept > 0;
    if (error != 0 && !unwritableReported_) {
        unwritableReported_ = true;
        reportError(signals_, program_, error, "cannot write standard output");
    }
}
