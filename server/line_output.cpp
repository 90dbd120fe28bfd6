#include "line_output.h"

#include "interruptible_write.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

LineOutput::LineOutput(int descriptor, EndingSignals& signals, const char* program)
    : descriptor_(descriptor), signals_(signals), program_(program)
{
    if (isatty(descriptor) == 1) {
        terminal_.emplace();
    }
}

void LineOutput::hold(const char* text, std::size_t length)
{
    length = std::min(length, LONGEST_TEXT);
    if (length_ + LONGEST_LINE > sizeof bytes_) {
        flush();
    }
    char* line = bytes_ + length_;
    std::memcpy(line, PREFIX, sizeof PREFIX - 1);
    std::size_t size = sizeof PREFIX - 1;
    if (terminal_) {
        size += terminal_->fill(text, length, line + size);
    } else {
        std::memcpy(line + size, text, length);
        size += length;
    }
    line[size++] = '\n';
    length_ += size;
    if (terminal_) {
        flush();
    }
}

void LineOutput::flush()
{
    if (length_ == 0) {
        return;
    }
    const int error = writeAll(descriptor_, bytes_, length_, signals_);
    length_ = 0;
    if (error != 0 && !unwritableReported_) {
        unwritableReported_ = true;
        reportError(signals_, program_, error, "cannot write standard output");
    }
}
