// What the terminal rendering keeps for any input, checked on inputs that
// libFuzzer makes: the output is well-formed UTF-8 with no C0 or C1 control,
// no DEL and no character that hides or reorders text; no combining mark
// stands first or right after an escape; unescaping it gives back the input's
// bytes exactly; and it fits the room of VISIBLE_BYTE_SIZE bytes per byte.
#include "visible_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

[[noreturn]] void fail(const char* why)
{
    std::fprintf(stderr, "visible text: %s\n", why);
    std::abort();
}

// Characters that a terminal would not show as they are, or that would
// change how the text around them shows: controls, the bidirectional
// controls, zero-width and other invisible format characters, the line and
// paragraph separators, the noncharacters, and the soft hyphen and Hangul
// fillers, which show as nothing or blank room. Written out here, apart from
// the C library's tables.
bool isHiding(std::uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x180E ||
           (code >= 0x200B && code <= 0x200F) || (code >= 0x2028 && code <= 0x202E) ||
           (code >= 0x2060 && code <= 0x2064) || (code >= 0x2066 && code <= 0x2069) ||
           code == 0xFEFF || (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE ||
           code == 0x00AD || code == 0x115F || code == 0x3164 || code == 0xFFA0;
}

// The combining diacritical marks, the block that joins the character before.
bool isCombiningDiacritic(std::uint32_t code)
{
    return code >= 0x0300 && code <= 0x036F;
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

// The code point of the strict UTF-8 sequence at `text` and its length; fails
// on anything else: a stray byte, an overlong form, a surrogate, past U+10FFFF.
std::size_t decode(const std::uint8_t* text, std::size_t left, std::uint32_t& code)
{
    const std::uint8_t lead = text[0];
    std::size_t size = 0;
    std::uint32_t lowest = 0;
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC0 && lead < 0xE0) {
        size = 2;
        code = lead & 0x1Fu;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        size = 3;
        code = lead & 0x0Fu;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        size = 4;
        code = lead & 0x07u;
        lowest = 0x10000;
    } else {
        fail("a byte that starts no UTF-8 sequence");
    }
    if (left < size) {
        fail("a UTF-8 sequence cut short");
    }
    for (std::size_t index = 1; index < size; ++index) {
        if ((text[index] & 0xC0) != 0x80) {
            fail("a UTF-8 sequence broken");
        }
        code = code << 6 | (text[index] & 0x3Fu);
    }
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        fail("not a well-formed UTF-8 character");
    }
    return size;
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
    const auto* shown = reinterpret_cast<const std::uint8_t*>(room.data());
    std::vector<std::uint8_t> unescaped;
    bool afterEscape = true;  // the text starts after the line's ": "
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
            continue;
        }
        std::uint32_t code = 0;
        const std::size_t characterSize = decode(shown + index, length - index, code);
        if (isHiding(code)) {
            fail("a control or hiding character shown as itself");
        }
        if (afterEscape && isCombiningDiacritic(code)) {
            fail("a combining mark first or after an escape");
        }
        unescaped.insert(unescaped.end(), shown + index, shown + index + characterSize);
        index += characterSize;
        afterEscape = false;
    }
    if (unescaped.size() != size ||
        (size > 0 && !std::equal(unescaped.begin(), unescaped.end(), data))) {
        fail("unescaped, not the input");
    }
    return 0;
}
