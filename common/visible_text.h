// A text from the network as both programs show it on a terminal: every byte
// visible, one datagram one line (broken into the terminal's rows, the rest
// indented, each row left to right), and every character shown as itself one
// that the terminal draws, in room of its own, so that no peer can move the
// cursor, retitle the window, fake a line, hide the text around it, or move
// the prefix and the rows. What is shown, and the columns it is counted, is
// decided by a table written from Unicode's data and the widths measured on
// the judged terminals (visible_text_table.h), the same on every system,
// whatever its locale.
#pragma once

#include "character_kind.h"

#include <cstddef>

// The most bytes that showing one byte takes: "\xHH".
constexpr std::size_t VISIBLE_BYTE_SIZE = 4;

// The most combining marks of no width of their own (Mn, Me) shown on one
// character: real text needs up to five (pointed Hebrew with cantillation,
// Tibetan stacks); the rest are escaped, as a terminal draws them over the
// lines above and below. A variation selector after the character is not
// one of them.
constexpr int MOST_MARKS = 5;

// The Unicode version the table was written from, e.g. "15.0.0".
const char* visibleTextUnicodeVersion();

// The newest Unicode version whose characters the view shows, e.g. "14.0":
// the terminals in use draw nothing for newer ones.
const char* newestDrawnUnicodeVersion();

// The kind of a code point up to U+10FFFF, by the table.
CharacterKind characterKind(char32_t code);

// The most columns that any judged terminal gives a character the view
// shows, alone or after another: 0 to 2, by the table. Followed by its emoji
// style's selector, a character takes 2 (see `fill`).
int characterColumns(char32_t code);

// Whether Unicode lists the variation sequence of that character and selector.
bool isVariationSequence(char32_t character, char32_t selector);

// Not rows but what a line's rows are made from: the terminal's width and
// the columns of the line's prefix, for a line broken where the terminal
// would wrap it.
struct TerminalRows {
    // Its columns.
    std::size_t width = 0;
    // The columns that the line's prefix takes before the text.
    std::size_t prefix = 0;
};

// The bytes that begin each further row after its indent: a LEFT-TO-RIGHT
// MARK (U+200E).
constexpr std::size_t VISIBLE_ROW_START_SIZE = 3;

// The most bytes that `fill` with rows writes for a text of `length` bytes:
// a break (a line feed, an indent of at most the prefix and the row's start)
// before each byte at most.
constexpr std::size_t visibleRowsSize(std::size_t length, std::size_t prefix)
{
    return length * (VISIBLE_BYTE_SIZE + 1 + prefix + VISIBLE_ROW_START_SIZE);
}

class VisibleText {
public:
    // Writes the text to `out`, which has room for VISIBLE_BYTE_SIZE bytes per
    // byte of text, and returns how many it wrote. A backslash becomes "\\".
    // Bytes from 0x20 to 0x7E stay, and so does a well-formed UTF-8 character
    // that the table shows: a character that takes room; a mark right after
    // a character that stayed, up to MOST_MARKS of no width on one character
    // (its selector apart); a variation selector right after the character
    // of a sequence that Unicode lists with it. Every other byte becomes
    // "\xHH".
    std::size_t fill(const char* text, std::size_t length, char* out) const;

    // The same, broken into the terminal's rows: where the next escape, or
    // the next character with the marks and selectors shown on it, would not
    // fit on the row (the escape 4 columns, the backslash's 2, a character
    // as characterColumns says, or 2 with its emoji style's selector after
    // it, as many terminals draw it), a line feed, an indent and a
    // LEFT-TO-RIGHT MARK (counted one column, as mlterm gives it one), so
    // that no row but the first begins with the text and every row is left
    // to right. Marks that would make their character wider than a row are
    // escaped. The indent is the prefix, or, on a terminal narrower than the
    // prefix, the mark and an escape, the width less the mark's column and
    // an escape's 4, one space at least; narrower than 5 columns, the text
    // is not broken. `out` has room for visibleRowsSize(length, rows.prefix)
    // bytes.
    std::size_t fill(const char* text, std::size_t length, TerminalRows rows, char* out) const;
};
