// The server's standard output: one line per datagram, "server: " and its
// text. The lines are held here rather than in the C library's stream, which
// drops what it holds when a write fails and cannot tell what was written.
#pragma once

#include "signals_and_writes.h"
#include "visible_text.h"

#include <cstddef>
#include <cstdint>

class LineOutput {
public:
    // The output on `descriptor`, of the program run by that name. On a
    // terminal each line is written at once, its text made visible and
    // broken into the rows the terminal has then; to a file or a pipe the
    // bytes go as they came, in blocks.
    LineOutput(int descriptor, SignalsAndWrites& signals, const char* program);

    // Appends the line of a text of at most LONGEST_TEXT bytes, writing the
    // lines held first when there is no room for it, and at once on a
    // terminal.
    void hold(const char* text, std::size_t length);

    // Writes every line held, as writeAll writes. Output that cannot be
    // written is reported once; its lines are dropped whole and the server
    // goes on: the rest of a line that a write cut is kept, and written first
    // once the output takes bytes again.
    void flush();

    static constexpr std::size_t LONGEST_TEXT = 32;
    // The most it holds: to a file or a pipe the lines go out in blocks of
    // at most this many bytes, and at most this many are lost with the server.
    static constexpr std::size_t HELD_BYTES = 4096;

private:
    static constexpr char PREFIX[] = "server: ";
    static constexpr std::size_t PREFIX_SIZE = sizeof PREFIX - 1;
    // The room a line to a file or a pipe takes: its text goes as it came,
    // so a block is held until the next such line would not fit.
    static constexpr std::size_t LONGEST_LINE = PREFIX_SIZE + LONGEST_TEXT + 1;
    // On a terminal, broken into its rows. It is written at once, so that
    // nothing is held before it but the rest of one that a write cut.
    static constexpr std::size_t LONGEST_TERMINAL_LINE =
        PREFIX_SIZE + visibleRowsSize(LONGEST_TEXT, PREFIX_SIZE) + 1;

    int descriptor_;
    SignalsAndWrites& signals_;
    const char* program_;
    const bool onTerminal_;
    const VisibleText visible_{};
    bool unwritableReported_ = false;
    std::size_t length_ = 0;
    char bytes_[HELD_BYTES] = {};
    static_assert(sizeof bytes_ >= LONGEST_LINE);
    static_assert(sizeof bytes_ >= 2 * LONGEST_TERMINAL_LINE);
    // Where each line held ends: a text may hold line feeds, so the bytes do
    // not say it. The shortest line is the prefix and its line feed; one more
    // for the rest of a line a write cut.
    static constexpr std::size_t SHORTEST_LINE = sizeof PREFIX - 1 + 1;
    static constexpr std::size_t MOST_LINES = sizeof bytes_ / SHORTEST_LINE + 1;
    // hold() makes room by bytes alone: while the bytes have room for the
    // longest line, the lines held (a cut rest of a byte or more, the others
    // SHORTEST_LINE or longer) leave an end for one more.
    static_assert(1 + (sizeof bytes_ - LONGEST_LINE - 1) / SHORTEST_LINE < MOST_LINES);
    std::uint16_t lineEnds_[MOST_LINES] = {};
    std::size_t lines_ = 0;
    bool startsCut_ = false;  // the first line held is the rest of one cut by a write
};
