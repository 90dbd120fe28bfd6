// What the terminal view keeps for any input, on inputs that libFuzzer
// makes. The output is well-formed UTF-8, and holds no character that the
// table escapes. No mark or variation selector stands first or right after
// an escape. At most MOST_MARKS marks of no width stand on one character,
// its selector not one of them, and a selector stands only after a
// character listed with it. Read back, the escapes give the input's bytes
// exactly, and the output fits its room of VISIBLE_BYTE_SIZE bytes a byte.
// Broken into a terminal's rows, it follows the same rules, each row within
// the width and each further row begun by the indent and the mark. The
// table is the view's own; what the view keeps from one character to the
// next is checked here apart from it.
#include "visible_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cuchar>
#include <cwchar>
#include <vector>

#include <locale.h>

namespace {

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "visible text: %s\n", why);
    std::abort();
}

int hexValue(std::uint8_t digit)
{
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

// The code point of the UTF-8 character at `text` and its length, by the C
// library's decoder, mbrtoc32, in its C.UTF-8 locale (which this thread then
// keeps). Fails on anything that is not one well-formed character: the
// decoder refuses stray bytes, overlong forms and surrogates, and takes the
// old forms of more than four bytes and code points past U+10FFFF, which
// UTF-8 no longer has.
std::size_t decode(const std::uint8_t* text, std::size_t left, std::uint32_t& code)
{
    static const bool inUtf8 = [] {
        const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return utf8 != nullptr && uselocale(utf8) != nullptr;
    }();
    if (!inUtf8) {
        fail("no C.UTF-8 locale to decode with");
    }
    std::mbstate_t state{};
    char32_t character = 0;
    const std::size_t size =
        std::mbrtoc32(&character, reinterpret_cast<const char*>(text), left, &state);
    if (size == static_cast<std::size_t>(-2)) {
        fail("a UTF-8 sequence cut short");
    }
    code = character;
    // The decoder's refusal, -1, is past 4 bytes too.
    if (size > 4 || code > 0x10FFFF) {
        fail("not a well-formed UTF-8 character");
    }
    // A zero byte, which the decoder counts as no length.
    return size == 0 ? 1 : size;
}

// The columns of the rendering's piece at `text`, its size in `size`: an
// escape 4, a backslash's 2, a character as characterColumns counts, or 2
// with its emoji style's selector after it.
std::size_t columnsAt(const std::uint8_t* text, std::size_t left, std::size_t& size)
{
    if (text[0] == '\\') {
        size = left > 1 && text[1] == '\\' ? 2 : VISIBLE_BYTE_SIZE;
        return size;
    }
    std::uint32_t code = 0;
    size = decode(text, left, code);
    std::uint32_t next = 0;
    if (size < left && text[size] != '\\' && text[size] != '\n' &&
        decode(text + size, left - size, next) > 0 && next == 0xFE0F) {
        return 2;
    }
    return static_cast<std::size_t>(characterColumns(code));
}

// The rendering's rules, on `length` bytes of a rendering of the input.
void checkRendering(const char* rendering, std::size_t length, const std::uint8_t* data,
                    std::size_t size)
{
    const auto* shown = reinterpret_cast<const std::uint8_t*>(rendering);
    std::vector<std::uint8_t> unescaped;
    // The character shown just before, none at the start (the text follows
    // the line's ": ") and after an escape; the marks of no width on it.
    bool afterEscape = true;
    std::uint32_t previous = 0;
    int marks = 0;
    for (std::size_t index = 0; index < length;) {
        if (shown[index] == '\\') {
            if (index + 1 < length && shown[index + 1] == '\\') {
                unescaped.push_back('\\');
                index += 2;
            } else if (index + 3 < length && shown[index + 1] == 'x' &&
                       hexValue(shown[index + 2]) >= 0 && hexValue(shown[index + 3]) >= 0) {
                unescaped.push_back(static_cast<std::uint8_t>(hexValue(shown[index + 2]) * 16 +
                                                              hexValue(shown[index + 3])));
                index += 4;
            } else {
                fail("a backslash that is no escape");
            }
            afterEscape = true;
            previous = 0;
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t characterSize = decode(shown + index, length - index, code);
        const CharacterKind kind = characterKind(code);
        if (kind == CharacterKind::Escaped) {
            fail("a control or hiding character shown as itself");
        }
        if (kind != CharacterKind::Shown && afterEscape) {
            fail("a mark or a selector first or after an escape");
        }
        // The selector picks the character's look: no mark.
        if (kind == CharacterKind::Mark) {
            ++marks;
        } else if (kind != CharacterKind::Selector) {
            marks = 0;
        }
        if (marks > MOST_MARKS) {
            fail("more marks on one character than shown");
        }
        if (kind == CharacterKind::Selector && !isVariationSequence(previous, code)) {
            fail("a variation selector after a character not listed with it");
        }
        previous = code;
        unescaped.insert(unescaped.end(), shown + index, shown + index + characterSize);
        index += characterSize;
        afterEscape = false;
    }
    if (unescaped.size() != size ||
        (size > 0 && !std::equal(unescaped.begin(), unescaped.end(), data))) {
        fail("unescaped, not the input");
    }
}

// The text broken into rows of a width that its first byte gives, after a
// prefix of 8 columns: with each line feed, its indent and the row's
// LEFT-TO-RIGHT MARK taken out, it is a rendering of the input by the same
// rules (marks that would make their character wider than a row escaped);
// each row after the first begins with the indent and the mark, and every
// row fits the width, but for a row of one piece wider than the terminal;
// all of it fits its room.
void checkRows(const std::uint8_t* data, std::size_t size)
{
    static const VisibleText visible;
    constexpr std::size_t PREFIX = 8;
    const std::size_t width = size > 0 ? data[0] : 0;
    std::vector<char> room(visibleRowsSize(size, PREFIX));
    const std::size_t length =
        visible.fill(reinterpret_cast<const char*>(data), size, {width, PREFIX}, room.data());
    if (length > room.size()) {
        fail("rows longer than their room");
    }
    const bool broken = width > VISIBLE_BYTE_SIZE;
    // The mark takes a column in mlterm.
    constexpr std::uint8_t MARK[] = {0xE2, 0x80, 0x8E};
    const std::size_t indent = !broken || width >= PREFIX + 1 + VISIBLE_BYTE_SIZE
                                   ? PREFIX
                                   : std::max<std::size_t>(1, width - 1 - VISIBLE_BYTE_SIZE);
    const auto* rows = reinterpret_cast<const std::uint8_t*>(room.data());
    std::vector<char> joined;
    std::size_t column = PREFIX;
    std::size_t pieces = 0;
    for (std::size_t index = 0; index < length;) {
        if (rows[index] == '\n') {
            if (!broken || length - index - 1 < indent + sizeof MARK ||
                std::any_of(rows + index + 1, rows + index + 1 + indent,
                            [](std::uint8_t byte) { return byte != ' '; }) ||
                !std::equal(std::begin(MARK), std::end(MARK), rows + index + 1 + indent)) {
                fail("a row that does not begin with the indent and the mark");
            }
            index += 1 + indent + sizeof MARK;
            column = indent + 1;
            pieces = 0;
            continue;
        }
        std::size_t pieceSize = 0;
        column += columnsAt(rows + index, length - index, pieceSize);
        ++pieces;
        if (broken && column > width && column > PREFIX && pieces > 1) {
            fail("a row wider than the terminal");
        }
        joined.insert(joined.end(), rows + index, rows + index + pieceSize);
        index += pieceSize;
    }
    checkRendering(joined.data(), joined.size(), data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const VisibleText visible;
    // Exactly the room promised, so that the address sanitizer sees a write
    // past it.
    std::vector<char> room(size * VISIBLE_BYTE_SIZE);
    const std::size_t length = visible.fill(reinterpret_cast<const char*>(data), size, room.data());
    if (length > size * VISIBLE_BYTE_SIZE) {
        fail("longer than its room");
    }
    checkRendering(room.data(), length, data, size);
    checkRows(data, size);
    return 0;
}
