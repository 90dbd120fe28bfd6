#include "visible_text_table_generator.h"

#include <algorithm>
#include <cstdio>

namespace {

// The newest Unicode version that the terminals in use draw, as major * 100
// + minor: a terminal draws with its own table, most often the C library's,
// and draws nothing for a character newer than it. 14.0 is the table of
// Debian 12's (glibc 2.36), the oldest system the programs build on.
constexpr int NEWEST_DRAWN = 1400;

// The braille blank draws nothing, as the Hangul fillers do (those are
// default ignorable, so the data escapes them).
constexpr char32_t BRAILLE_BLANK = 0x2800;

constexpr char32_t BACKSLASH = 0x5C;

// The Yijing hexagram symbols, of East Asian Width N in Unicode 15.0, which
// the C library's table draws two columns wide (as Unicode 16.0 makes them).
constexpr char32_t YIJING_HEXAGRAMS_FIRST = 0x4DC0;
constexpr char32_t YIJING_HEXAGRAMS_LAST = 0x4DFF;

// The oldest table that a judged terminal draws with: xterm.js's default
// mode and GNU screen draw with Unicode 5.0's, and give a mark assigned
// after it a column of its own.
constexpr int OLDEST_TERMINAL_TABLE = 500;

// The words of a name that put the backslash's stroke in a circle or a box,
// or beside another sign: no one reads that as a backslash alone.
constexpr const char* KEPT_FOR_THEIR_SHAPE[] = {"CIRCLE", "QUAD", "PRECEDING"};

// What passes for the escape's own backslash: U+29F5 "x0a" would look like
// an escaped line feed. By NamesList.txt: a character named as the backslash
// is (REVERSE SOLIDUS, BACKSLASH), one whose entry writes U+005C (a cross
// reference, a note, a decomposition) or that U+005C's entry refers to, and
// one that refers or is referred to by one of those; the ones whose names
// keep them for their shape apart.
std::vector<bool> backslashLookAlikes(const UnicodeData& data)
{
    std::vector<bool> kept(CODE_POINTS, false);
    std::vector<bool> alike(CODE_POINTS, false);
    const auto names = [](const NamesListEntry& entry, const char* word) {
        return entry.name.find(word) != std::string::npos;
    };
    const auto writes = [](const std::vector<char32_t>& codes, char32_t code) {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    };
    std::vector<char32_t> backslashReferences;
    for (const auto& entry : data.namesList) {
        kept[entry.code] =
            std::any_of(std::begin(KEPT_FOR_THEIR_SHAPE), std::end(KEPT_FOR_THEIR_SHAPE),
                        [&](const char* word) { return names(entry, word); });
        if (entry.code == BACKSLASH) {
            backslashReferences = entry.crossReferences;
        }
    }
    kept[BACKSLASH] = true;
    for (const auto& entry : data.namesList) {
        alike[entry.code] =
            !kept[entry.code] &&
            (names(entry, "REVERSE SOLIDUS") || names(entry, "BACKSLASH") ||
             writes(entry.mentioned, BACKSLASH) || writes(backslashReferences, entry.code));
    }
    for (bool grown = true; grown;) {
        grown = false;
        for (const auto& entry : data.namesList) {
            for (const char32_t other : entry.crossReferences) {
                if (alike[entry.code] != alike[other] && !kept[entry.code] && !kept[other]) {
                    alike[entry.code] = true;
                    alike[other] = true;
                    grown = true;
                }
            }
        }
    }
    return alike;
}

bool isSelectorOfASequence(const UnicodeData& data, char32_t code)
{
    return std::any_of(data.variationSequences.begin(), data.variationSequences.end(),
                       [code](const auto& sequence) { return sequence.second == code; });
}

CharacterKind kindByData(const UnicodeData& data, const std::vector<bool>& lookAlikes,
                         char32_t code)
{
    const auto category = data.category[code];
    // Controls, format characters, surrogates, private use (no glyph that
    // Unicode defines: the font decides, often nothing), unassigned and
    // noncharacters, and the line and paragraph separators.
    for (const char* escaped : {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"}) {
        if (category == UnicodeData::categoryCode(escaped)) {
            return CharacterKind::Escaped;
        }
    }
    // A terminal draws nothing for them; the variation selectors only
    // choose how the character before them looks.
    if (data.defaultIgnorable[code]) {
        return isSelectorOfASequence(data, code) ? CharacterKind::Selector : CharacterKind::Escaped;
    }
    // The vowels and final consonants of decomposed Hangul: a terminal that
    // does not join them into a syllable gives them no room, and text is
    // typed with the syllables themselves.
    if (data.hangulSyllableType[code] == 'V' || data.hangulSyllableType[code] == 'T') {
        return CharacterKind::Escaped;
    }
    if (data.age[code] > NEWEST_DRAWN || code == BRAILLE_BLANK || lookAlikes[code]) {
        return CharacterKind::Escaped;
    }
    if (data.isCategory(code, "Mn") || data.isCategory(code, "Me")) {
        return CharacterKind::Mark;
    }
    if (data.isCategory(code, "Mc")) {
        return CharacterKind::SpacingMark;
    }
    return CharacterKind::Shown;
}

// As the data gives it, but for a character that a judged terminal draws in
// no cell of its own, over the character before it: shown only on a
// character, as a mark is, and counted with the marks.
CharacterKind kindOf(const UnicodeData& data, const std::vector<bool>& lookAlikes,
                     const std::vector<int>& measured, char32_t code)
{
    const CharacterKind kind = kindByData(data, lookAlikes, code);
    if ((kind == CharacterKind::Shown || kind == CharacterKind::SpacingMark) &&
        measured[code] == 0) {
        return CharacterKind::Mark;
    }
    return kind;
}

// The most columns any judged terminal gives the character that the view
// shows, by Unicode's properties, then at least what was measured.
int columnsOf(const UnicodeData& data, const std::vector<int>& measured, CharacterKind kind,
              char32_t code)
{
    if (kind == CharacterKind::Escaped || kind == CharacterKind::Selector) {
        return 0;
    }
    int columns = 1;
    if (data.isCategory(code, "Mn") || data.isCategory(code, "Me")) {
        columns = data.age[code] > OLDEST_TERMINAL_TABLE ? 1 : 0;
    } else if (data.wide[code] || data.ambiguousWidth[code] || data.emojiPresentation[code] ||
               data.extendedPictographic[code] || data.emojiModifierBase[code] ||
               (code >= YIJING_HEXAGRAMS_FIRST && code <= YIJING_HEXAGRAMS_LAST)) {
        columns = 2;
    }
    return std::max(columns, measured[code]);
}

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The values, eight on a line.
std::string listOf(const std::vector<std::uint32_t>& values)
{
    std::string text;
    for (std::size_t index = 0; index < values.size(); ++index) {
        text += index % 8 == 0 ? "    " : " ";
        text += hex(values[index]) + ",";
        if (index % 8 == 7 || index + 1 == values.size()) {
            text += "\n";
        }
    }
    return text;
}

}  // namespace

std::vector<CharacterKind> characterKinds(const UnicodeData& data, const std::vector<int>& measured)
{
    const auto lookAlikes = backslashLookAlikes(data);
    std::vector<CharacterKind> kinds(CODE_POINTS);
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        kinds[code] = kindOf(data, lookAlikes, measured, code);
    }
    return kinds;
}

std::vector<int> characterColumns(const UnicodeData& data, const std::vector<int>& measured,
                                  const std::vector<CharacterKind>& kinds)
{
    std::vector<int> columns(CODE_POINTS);
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        columns[code] = columnsOf(data, measured, kinds[code], code);
    }
    return columns;
}

std::string visibleTextTable(const UnicodeData& data, const std::vector<int>& measured)
{
    const auto kinds = characterKinds(data, measured);
    const auto columns = characterColumns(data, measured, kinds);
    std::vector<std::uint32_t> runs;
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        if (code == 0 || kinds[code] != kinds[code - 1] || columns[code] != columns[code - 1]) {
            runs.push_back(code << 5 | static_cast<std::uint32_t>(columns[code]) << 3 |
                           static_cast<std::uint32_t>(kinds[code]));
        }
    }
    std::vector<char32_t> selectors;
    selectors.reserve(data.variationSequences.size());
    for (const auto& sequence : data.variationSequences) {
        selectors.push_back(sequence.second);
    }
    std::sort(selectors.begin(), selectors.end());
    selectors.erase(std::unique(selectors.begin(), selectors.end()), selectors.end());
    const std::vector<std::uint32_t> selectorList(selectors.begin(), selectors.end());
    std::vector<std::uint32_t> sequences;
    for (const auto& [base, selector] : data.variationSequences) {
        const auto index = std::lower_bound(selectors.begin(), selectors.end(), selector);
        sequences.push_back(base << 5 | static_cast<std::uint32_t>(index - selectors.begin()));
    }
    std::sort(sequences.begin(), sequences.end());
    return "// What the terminal view shows, by Unicode " + data.version +
           "'s data files and the widths\n"
           "// measured on the judged terminals\n"
           "// (view_table_generator/terminal_widths.txt). Generated by\n"
           "// make_visible_text_table from them: do not edit, run it again (see\n"
           "// view_table_generator/CMakeLists.txt).\n"
           "// clang-format off\n"
           "#pragma once\n"
           "\n"
           "#include <cstdint>\n"
           "\n"
           "namespace visible_text_table {\n"
           "\n"
           "inline constexpr char UNICODE_VERSION[] = \"" +
           data.version +
           "\";\n"
           "\n"
           "// Characters newer than it are escaped.\n"
           "inline constexpr char NEWEST_DRAWN_VERSION[] = \"" +
           std::to_string(NEWEST_DRAWN / 100) + "." + std::to_string(NEWEST_DRAWN % 100) +
           "\";\n"
           "\n"
           "// The runs of code points of one kind and width: each entry is the first\n"
           "// code point of a run times 32, plus its columns (the most that a judged\n"
           "// terminal gives it, 0 to 2) times 8, plus its CharacterKind, in order\n"
           "// from U+0000.\n"
           "inline constexpr std::uint32_t RUNS[] = {\n" +
           listOf(runs) +
           "};\n"
           "\n"
           "// Every variation selector of a listed sequence, in order.\n"
           "inline constexpr std::uint32_t SELECTORS[] = {\n" +
           listOf(selectorList) +
           "};\n"
           "\n"
           "// Every variation sequence listed: the character times 32 plus its\n"
           "// selector's index in SELECTORS, in order.\n"
           "inline constexpr std::uint32_t SEQUENCES[] = {\n" +
           listOf(sequences) +
           "};\n"
           "\n"
           "}  // namespace visible_text_table\n";
}
