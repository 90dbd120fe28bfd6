#include "visible_text.h"

#include <cwchar>

namespace {

// Past it, and in the surrogates, the C library's decoder still takes some
// sequences that are not UTF-8.
constexpr wchar_t HIGHEST_CODE_POINT = 0x10FFFF;
constexpr wchar_t FIRST_SURROGATE = 0xD800;
constexpr wchar_t LAST_SURROGATE = 0xDFFF;

// The C library's tables give these a width, but a terminal shows them as
// nothing or as blank room: the soft hyphen and the Hangul fillers.
constexpr wchar_t BLANK_BUT_PRINTABLE[] = {0x00AD, 0x115F, 0x3164, 0xFFA0};

bool isBlankButPrintable(wchar_t character)
{
    for (const wchar_t blank : BLANK_BUT_PRINTABLE) {
        if (character == blank) {
            return true;
        }
    }
    return false;
}

}  // namespace

VisibleText::VisibleText(const char* localeName)
    : unicode_(newlocale(LC_CTYPE_MASK, localeName, static_cast<locale_t>(nullptr)))
{
    if (unicode_ == nullptr) {
        return;
    }
    // wctype_l gives 0, and no character is a combining mark, where the
    // tables lack the class.
    combining_ = wctype_l("combining", unicode_);
    // The C library sets up its decoder at the first character it decodes:
    // done here, it allocates nothing later.
    char scratch[VISIBLE_BYTE_SIZE];
    (void)fill("\xc3\xa9", 2, scratch);
}

VisibleText::~VisibleText()
{
    if (unicode_ != nullptr) {
        freelocale(unicode_);
    }
}

std::size_t VisibleText::shownLength(const unsigned char* text, std::size_t length,
                                     bool afterShown) const
{
    if (text[0] < 0x80) {
        return text[0] >= 0x20 && text[0] < 0x7F && text[0] != '\\' ? 1 : 0;
    }
    if (unicode_ == nullptr) {
        return 0;
    }
    wchar_t character = 0;
    std::mbstate_t state{};
    // Cut short (-2) or not UTF-8 (-1): the first byte is escaped, and the
    // next one tried as the start of a character.
    const std::size_t size =
        std::mbrtowc(&character, reinterpret_cast<const char*>(text), length, &state);
    if (size == static_cast<std::size_t>(-1) || size == static_cast<std::size_t>(-2) ||
        character > HIGHEST_CODE_POINT ||
        (character >= FIRST_SURROGATE && character <= LAST_SURROGATE) ||
        isBlankButPrintable(character)) {
        return 0;
    }
    // Width 0 are the combining marks, which join the character before
    // them, and the format characters (bidirectional controls, zero-width
    // spaces and joiners), which hide or reorder the text; -1 is every
    // character that is not printable, unassigned or a noncharacter.
    const int width = wcwidth(character);
    if (width > 0 && iswprint_l(static_cast<wint_t>(character), unicode_) != 0) {
        return size;
    }
    return width == 0 && afterShown &&
                   iswctype_l(static_cast<wint_t>(character), combining_, unicode_) != 0
               ? size
               : 0;
}

std::size_t VisibleText::fill(const char* text, std::size_t length, char* out) const
{
    constexpr char HEX[] = "0123456789abcdef";
    // mbrtowc and wcwidth take the thread's locale: it is this one for the
    // call, and back to what it was after.
    const locale_t previous = unicode_ != nullptr ? uselocale(unicode_) : nullptr;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t written = 0;
    // A combining mark stays only on a character of the text shown as
    // itself, never on the text before it or on an escape.
    bool afterShown = false;
    std::size_t index = 0;
    while (index < length) {
        if (const std::size_t size = shownLength(bytes + index, length - index, afterShown);
            size > 0) {
            for (const std::size_t end = index + size; index < end; ++index) {
                out[written++] = static_cast<char>(bytes[index]);
            }
            afterShown = true;
            continue;
        }
        const unsigned char byte = bytes[index++];
        out[written++] = '\\';
        if (byte == '\\') {
            out[written++] = '\\';
        } else {
            out[written++] = 'x';
            out[written++] = HEX[byte >> 4];
            out[written++] = HEX[byte & 0x0F];
        }
        afterShown = false;
    }
    if (previous != nullptr) {
        (void)uselocale(previous);
    }
    return written;
}
