// A text from the network as both programs show it on a terminal: every byte
// visible, one datagram one line, so that no peer can move the cursor,
// retitle the window or fake a line of its own.
#pragma once

#include <cstddef>

// The most bytes that showing one byte takes: "\xHH".
constexpr std::size_t VISIBLE_BYTE_SIZE = 4;

// Writes the text to `out`, which has room for VISIBLE_BYTE_SIZE bytes per
// byte of text, and returns how many it wrote. A backslash becomes "\\";
// bytes below 0x20, 0x7F, and every byte that is not part of a well-formed
// UTF-8 sequence of a character from U+00A0 up become "\xHH"; the rest stay.
std::size_t fillVisibleText(const char* text, std::size_t length, char* out);
