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

// What was shown just before a character: the character (NOTHING after an
// escape) and the marks of no width shown on it.
struct Before {
    char32_t character = NOTHING;
    int marks = 0;
};

// A character's entry in the table: its kind and the most columns that a
// judged terminal gives it.
struct Entry {
    CharacterKind kind;
    std::size_t columns;
};

Entry lookUp(char32_t code)
{
    using visible_text_table::RUNS;
    if (code > 0x10FFFF) {
        return {CharacterKind::Escaped, 0};
    }
    // The last run that starts at the code point or before it; the first
    // starts at U+0000.
    const auto* run = std::upper_bound(std::begin(RUNS), std::end(RUNS), code << 5 | 31u);
    const std::uint32_t entry = *(run - 1);
    return {static_cast<CharacterKind>(entry & 7u), entry >> 3 & 3u};
}

// Whether a character of that kind is shown as itself after what was shown
// before it, which is brought up to date.
bool isShownAfter(char32_t code, CharacterKind kind, Before& before)
{
    bool shown = false;
    switch (kind) {
    case CharacterKind::Shown:
        shown = true;
        before.marks = 0;
        break;
    case CharacterKind::SpacingMark:
        // It takes room of its own, where the marks after it stand.
        shown = before.character != NOTHING;
        before.marks = 0;
        break;
    case CharacterKind::Mark:
        shown = before.character != NOTHING && before.marks < MOST_MARKS;
        ++before.marks;
        break;
    case CharacterKind::Selector:
        // A second selector follows one, which no sequence starts with. It
        // picks the character's look and stacks nothing: the marks after it
        // are counted on the character as if it were not there.
        shown = before.character != NOTHING && isVariationSequence(before.character, code);
        break;
    case CharacterKind::Escaped:
        break;
    }
    before.character = shown ? code : NOTHING;
    return shown;
}

// The selector of an emoji's emoji style, in UTF-8.
constexpr char32_t EMOJI_STYLE = 0xFE0F;
constexpr unsigned char EMOJI_STYLE_UTF8[] = {0xEF, 0xB8, 0x8F};

// Where each further row begins, after the indent: a LEFT-TO-RIGHT MARK,
// which draws nothing, so that a terminal that lays out each row as a
// paragraph of its own finds it left to right, whatever the sender's letters
// after it.
constexpr char LEFT_TO_RIGHT_MARK[] = "\xe2\x80\x8e";
static_assert(sizeof LEFT_TO_RIGHT_MARK - 1 == VISIBLE_ROW_START_SIZE);

// A piece of the text as the view shows it: a character as itself, or else
// the first byte of what stands there escaped.
struct Piece {
    // The bytes of the text it stands for.
    std::size_t size;
    bool shown;
    // Shown only on the character before it: a mark or a selector.
    bool onACharacter;
    std::size_t columns;
};

// The piece at `index`, after what was shown before it, which is brought up
// to date.
Piece pieceAt(const unsigned char* bytes, std::size_t length, std::size_t index, Before& before)
{
    const unsigned char byte = bytes[index];
    char32_t code = byte;
    std::size_t size = 1;
    Entry entry{CharacterKind::Shown, 1};
    if (byte < 0x20 || byte == '\\' || byte >= 0x7F) {
        // Not UTF-8: the first byte is escaped, and the next one tried as
        // the start of a character.
        size = byte >= 0x80 ? decode(bytes + index, length - index, code) : 0;
        entry = size > 0 ? lookUp(code) : Entry{CharacterKind::Escaped, 0};
    }
    if (!isShownAfter(code, entry.kind, before)) {
        return {1, false, false, byte == '\\' ? 2 : VISIBLE_BYTE_SIZE};
    }
    // Followed by its emoji style's selector, as many terminals draw it:
    // two columns.
    const std::size_t next = index + size;
    const bool emojiStyle =
        length - next >= sizeof EMOJI_STYLE_UTF8 &&
        std::equal(std::begin(EMOJI_STYLE_UTF8), std::end(EMOJI_STYLE_UTF8), bytes + next) &&
        isVariationSequence(code, EMOJI_STYLE);
    return {size, true, entry.kind != CharacterKind::Shown,
            emojiStyle ? std::max<std::size_t>(entry.columns, 2) : entry.columns};
}

// Writes the escape of the byte: "\\" for a backslash, else "\xHH".
std::size_t writeEscape(unsigned char byte, char* out)
{
    constexpr char HEX[] = "0123456789abcdef";
    out[0] = '\\';
    if (byte == '\\') {
        out[1] = '\\';
        return 2;
    }
    out[1] = 'x';
    out[2] = HEX[byte >> 4];
    out[3] = HEX[byte & 0x0F];
    return VISIBLE_BYTE_SIZE;
}

// The rows a text is placed on, and the column it has come to.
class Placement {
public:
    explicit Placement(TerminalRows rows)
        // Below 5 columns a row holds no line's prefix, which is what a row
        // must hold to pass for a line of its own; and no indent and escape.
        : width_(rows.width), broken_(rows.width > VISIBLE_BYTE_SIZE), indent_(rows.prefix),
          column_(rows.prefix)
    {
        if (broken_ && width_ < rows.prefix + ROW_START_COLUMNS + VISIBLE_BYTE_SIZE) {
            indent_ = std::max<std::size_t>(1, width_ - ROW_START_COLUMNS - VISIBLE_BYTE_SIZE);
        }
    }
    // The most columns that a character and its marks may take on a row.
    std::size_t room() const { return broken_ ? width_ - indent_ - ROW_START_COLUMNS : SIZE_MAX; }
    // Makes room for a piece of that many columns: where it would not fit
    // on the row, writes the start of a further row. Returns the bytes
    // written.
    std::size_t place(std::size_t columns, char* out)
    {
        std::size_t written = 0;
        if (broken_ && column_ + columns > width_) {
            out[written++] = '\n';
            for (std::size_t space = 0; space < indent_; ++space) {
                out[written++] = ' ';
            }
            for (std::size_t byte = 0; byte < VISIBLE_ROW_START_SIZE; ++byte) {
                out[written++] = LEFT_TO_RIGHT_MARK[byte];
            }
            column_ = indent_ + ROW_START_COLUMNS;
        }
        column_ += columns;
        return written;
    }

private:
    // The mark takes none in most terminals, and one in mlterm.
    static constexpr std::size_t ROW_START_COLUMNS = 1;

    std::size_t width_;
    bool broken_;
    std::size_t indent_;
    std::size_t column_;
};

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
    return static_cast<int>(lookUp(code).columns);
}

CharacterKind characterKind(char32_t code)
{
    return lookUp(code).kind;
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
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    Placement placement(rows);
    std::size_t written = 0;
    Before before;
    std::size_t index = 0;
    while (index < length) {
        const Piece piece = pieceAt(bytes, length, index, before);
        if (!piece.shown) {
            written += placement.place(piece.columns, out + written);
            written += writeEscape(bytes[index], out + written);
            ++index;
            continue;
        }
        // A character and the marks and selectors shown on it go on one
        // row, as many as a row has room for: the marks past that are
        // escaped, as if nothing were shown before them.
        std::size_t end = index + piece.size;
        std::size_t columns = piece.columns;
        while (end < length) {
            Before after = before;
            const Piece mark = pieceAt(bytes, length, end, after);
            if (!mark.shown || !mark.onACharacter) {
                break;
            }
            if (columns + mark.columns > placement.room()) {
                before = {};
                break;
            }
            columns += mark.columns;
            end += mark.size;
            before = after;
        }
        written += placement.place(columns, out + written);
        for (; index < end; ++index) {
            out[written++] = static_cast<char>(bytes[index]);
        }
    }
    return written;
}
