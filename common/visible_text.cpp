#include "visible_text.h"

#include "visible_text_table.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace {

// Stands for no character shown just before: at the start of the text, which
// follows the line's ": ", and after an escape. U+0000 is never shown.
constexpr char32_t NOTHING = 0;

// The code point of the well-formed UTF-8 character at `text` and its
// length; 0 for anything else: a stray byte, an overlong form, a surrogate,
// past U+10FFFF, the old five- and six-byte forms, or a character cut short.
std::size_t decode(const unsigned char* text, std::size_t length, char32_t& code)
{
    const unsigned char lead = text[0];
    std::size_t size = 0;
    // The range of the second byte, narrower after the leads where a wider
    // one would give an overlong form, a surrogate or a code point too high.
    unsigned char lowest = 0x80;
    unsigned char highest = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        code = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        code = lead & 0x0Fu;
        lowest = lead == 0xE0 ? 0xA0 : lowest;
        highest = lead == 0xED ? 0x9F : highest;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        code = lead & 0x07u;
        lowest = lead == 0xF0 ? 0x90 : lowest;
        highest = lead == 0xF4 ? 0x8F : highest;
    } else {
        return 0;
    }
    if (length < size || text[1] < lowest || text[1] > highest) {
        return 0;
    }
    for (std::size_t index = 1; index < size; ++index) {
        if ((text[index] & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (text[index] & 0x3Fu);
    }
    return size;
}

// Whether the character is shown as itself after `previous`, the character
// shown just before it, on which `marks` marks of no width are shown
// already; both are brought up to date.
bool isShownAfter(char32_t code, char32_t& previous, int& marks)
{
    bool shown = false;
    switch (characterKind(code)) {
    case CharacterKind::Shown:
        shown = true;
        marks = 0;
        break;
    case CharacterKind::SpacingMark:
        // It takes room of its own, where the marks after it stand.
        shown = previous != NOTHING;
        marks = 0;
        break;
    case CharacterKind::Mark:
        shown = previous != NOTHING && marks < MOST_MARKS;
        ++marks;
        break;
    case CharacterKind::Selector:
        // A second selector follows one, which no sequence starts with. It
        // picks the character's look and stacks nothing: the marks after it
        // are counted on the character as if it were not there.
        shown = previous != NOTHING && isVariationSequence(previous, code);
        break;
    case CharacterKind::Escaped:
        break;
    }
    previous = shown ? code : NOTHING;
    return shown;
}

// The selector of an emoji's emoji style, in UTF-8.
constexpr char32_t EMOJI_STYLE = 0xFE0F;
constexpr unsigned char EMOJI_STYLE_UTF8[] = {0xEF, 0xB8, 0x8F};

}  // namespace

const char* visibleTextUnicodeVersion()
{
    return visible_text_table::UNICODE_VERSION;
}

const char* newestDrawnUnicodeVersion()
{
    return visible_text_table::NEWEST_DRAWN_VERSION;
}

int characterColumns(char32_t code)
{
    using visible_text_table::TWO_COLUMNS;
    const CharacterKind kind = characterKind(code);
    if (kind == CharacterKind::Mark || kind == CharacterKind::Selector) {
        return 0;
    }
    if (code > 0x10FFFF) {
        return 1;
    }
    const auto* run =
        std::upper_bound(std::begin(TWO_COLUMNS), std::end(TWO_COLUMNS), code << 1 | 1u);
    return (*(run - 1) & 1u) != 0 ? 2 : 1;
}

CharacterKind characterKind(char32_t code)
{
    using visible_text_table::RUNS;
    if (code > 0x10FFFF) {
        return CharacterKind::Escaped;
    }
    // The last run that starts at the code point or before it; the first
    // starts at U+0000.
    const auto* run = std::upper_bound(std::begin(RUNS), std::end(RUNS), code << 3 | 7u);
    return static_cast<CharacterKind>(*(run - 1) & 7u);
}

bool isVariationSequence(char32_t character, char32_t selector)
{
    using visible_text_table::SELECTORS;
    using visible_text_table::SEQUENCES;
    const auto* found = std::lower_bound(std::begin(SELECTORS), std::end(SELECTORS), selector);
    if (found == std::end(SELECTORS) || *found != selector || character > 0x10FFFF) {
        return false;
    }
    const auto index = static_cast<std::uint32_t>(found - std::begin(SELECTORS));
    return std::binary_search(std::begin(SEQUENCES), std::end(SEQUENCES), character << 5 | index);
}

std::size_t VisibleText::fill(const char* text, std::size_t length, char* out) const
{
    return fill(text, length, {}, out);
}

std::size_t VisibleText::fill(const char* text, std::size_t length, TerminalRows rows,
                              char* out) const
{
    constexpr char HEX[] = "0123456789abcdef";
    constexpr std::size_t ESCAPE_COLUMNS = VISIBLE_BYTE_SIZE;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Below 5 columns a row holds no line's prefix, which is what a row
    // must hold to pass for a line of its own; and no indent and escape.
    const bool broken = rows.width > ESCAPE_COLUMNS;
    std::size_t indent = rows.prefix;
    if (broken && rows.width < rows.prefix + ESCAPE_COLUMNS) {
        indent = rows.width - ESCAPE_COLUMNS;
    }
    std::size_t column = rows.prefix;
    std::size_t written = 0;
    // Before an escape or a character of that many columns.
    const auto makeRoom = [&](std::size_t columns) {
        if (broken && column + columns > rows.width) {
            out[written++] = '\n';
            for (std::size_t space = 0; space < indent; ++space) {
                out[written++] = ' ';
            }
            column = indent;
        }
        column += columns;
    };
    char32_t previous = NOTHING;
    int marks = 0;
    std::size_t index = 0;
    // The columns of the character shown at `index`, of `size` bytes: two
    // when its emoji style's selector follows, which it is then shown with.
    const auto columnsOf = [&](char32_t code, std::size_t size) {
        const std::size_t next = index + size;
        const bool emojiStyle =
            length - next >= sizeof EMOJI_STYLE_UTF8 &&
            std::equal(std::begin(EMOJI_STYLE_UTF8), std::end(EMOJI_STYLE_UTF8), bytes + next) &&
            isVariationSequence(code, EMOJI_STYLE);
        return emojiStyle ? std::size_t{2} : static_cast<std::size_t>(characterColumns(code));
    };
    while (index < length) {
        const unsigned char byte = bytes[index];
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            makeRoom(columnsOf(byte, 1));
            out[written++] = static_cast<char>(byte);
            ++index;
            previous = byte;
            marks = 0;
            continue;
        }
        char32_t code = 0;
        // Not UTF-8: the first byte is escaped, and the next one tried as
        // the start of a character.
        if (const std::size_t size = byte >= 0x80 ? decode(bytes + index, length - index, code) : 0;
            size > 0 && isShownAfter(code, previous, marks)) {
            makeRoom(columnsOf(code, size));
            for (const std::size_t end = index + size; index < end; ++index) {
                out[written++] = static_cast<char>(bytes[index]);
            }
            continue;
        }
        ++index;
        if (byte == '\\') {
            makeRoom(2);
            out[written++] = '\\';
            out[written++] = '\\';
        } else {
            makeRoom(ESCAPE_COLUMNS);
            out[written++] = '\\';
            out[written++] = 'x';
            out[written++] = HEX[byte >> 4];
            out[written++] = HEX[byte & 0x0F];
        }
        previous = NOTHING;
    }
    return written;
}
