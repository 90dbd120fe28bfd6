#include "visible_text.h"

namespace {

// The length of the well-formed UTF-8 sequence of a printable character that
// starts at `text`, 0 when there is none. C1 controls, U+0080 to U+009F, are
// not printable; overlong forms, surrogates and code points past U+10FFFF are
// not well formed; a sequence cut short is none.
std::size_t printableSequence(const unsigned char* text, std::size_t length)
{
    const unsigned char lead = text[0];
    std::size_t size = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        low = lead == 0xC2 ? 0xA0 : 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (length < size || text[1] < low || text[1] > high) {
        return 0;
    }
    for (std::size_t index = 2; index < size; ++index) {
        if (text[index] < 0x80 || text[index] > 0xBF) {
            return 0;
        }
    }
    return size;
}

}  // namespace

std::size_t fillVisibleText(const char* text, std::size_t length, char* out)
{
    constexpr char HEX[] = "0123456789abcdef";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    std::size_t index = 0;
    while (index < length) {
        const unsigned char byte = bytes[index];
        if (byte == '\\') {
            out[written++] = '\\';
            out[written++] = '\\';
            ++index;
        } else if (byte >= 0x20 && byte < 0x7F) {
            out[written++] = static_cast<char>(byte);
            ++index;
        } else if (const std::size_t size = printableSequence(bytes + index, length - index);
                   size > 0) {
            for (std::size_t end = index + size; index < end; ++index) {
                out[written++] = static_cast<char>(bytes[index]);
            }
        } else {
            out[written++] = '\\';
            out[written++] = 'x';
            out[written++] = HEX[byte >> 4];
            out[written++] = HEX[byte & 0x0F];
            ++index;
        }
    }
    return written;
}
