// A text from the network as both programs show it on a terminal: every byte
// visible, one datagram one line, and every character shown as itself one
// that takes room on the screen, so that no peer can move the cursor, retitle
// the window, fake a line, or hide or reorder the text around it.
#pragma once

#include <cstddef>

#include <locale.h>
#include <wctype.h>

// The most bytes that showing one byte takes: "\xHH".
constexpr std::size_t VISIBLE_BYTE_SIZE = 4;

class VisibleText {
public:
    // Loads the C library's locale of that name for its Unicode tables,
    // whatever the environment's locale; without it, every byte from 0x80 up
    // is escaped. The C library allocates the locale once, here.
    explicit VisibleText(const char* localeName = "C.UTF-8");
    ~VisibleText();
    VisibleText(const VisibleText&) = delete;
    VisibleText& operator=(const VisibleText&) = delete;

    // Writes the text to `out`, which has room for VISIBLE_BYTE_SIZE bytes per
    // byte of text, and returns how many it wrote. A backslash becomes "\\".
    // Bytes from 0x20 to 0x7E stay, and so does a well-formed UTF-8 character
    // that the locale's tables call printable with a width on the screen, or
    // a combining mark right after a character that stayed. Every other byte
    // becomes "\xHH".
    std::size_t fill(const char* text, std::size_t length, char* out) const;

private:
    // The length of the character at `text` when it is shown as itself, 0
    // when its bytes are escaped.
    std::size_t shownLength(const unsigned char* text, std::size_t length, bool afterShown) const;

    locale_t unicode_;
    wctype_t combining_ = 0;
};
