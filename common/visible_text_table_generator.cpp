#include "visible_text_table_generator.h"

#include <algorithm>
#include <cstdio>

namespace {

// Characters that Unicode's data gives a glyph of their own but that the
// view escapes all the same. It has no list of them: they are kept here.
constexpr char32_t ESCAPED_ALL_THE_SAME[] = {
    // The braille blank draws nothing, as the Hangul fillers do (those are
    // default ignorable, so the data escapes them).
    0x2800,
    // They pass for the escape's own backslash: U+29F5 "x0a" would look like
    // an escaped line feed. Listed: what is drawn as nothing but the
    // backslash's falling stroke, alone, doubled, crossed by a bar, or over
    // the character before it. Not listed: that stroke in a circle, a box or
    // beside another sign (U+20E0, U+29B8, U+2342, U+27C8, ...), which no one
    // reads as a backslash alone.
    0x20E5,   // combining reverse solidus overlay: over a space, a backslash
    0x2216,   // set minus
    0x2340,   // APL functional symbol backslash bar, drawn as U+29F7
    0x244A,   // OCR double backslash
    0x2572,   // box drawings light diagonal upper left to lower right
    0x27CD,   // mathematical falling diagonal
    0x29F5,   // reverse solidus operator
    0x29F7,   // reverse solidus with horizontal stroke
    0x29F9,   // big reverse solidus
    0xFE68,   // small reverse solidus
    0xFF3C,   // fullwidth reverse solidus
    0x1F67D,  // very heavy reverse solidus
};

bool isSelectorOfASequence(const UnicodeData& data, char32_t code)
{
    return std::any_of(data.variationSequences.begin(), data.variationSequences.end(),
                       [code](const auto& sequence) { return sequence.second == code; });
}

CharacterKind kindOf(const UnicodeData& data, char32_t code)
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
    if (std::find(std::begin(ESCAPED_ALL_THE_SAME), std::end(ESCAPED_ALL_THE_SAME), code) !=
        std::end(ESCAPED_ALL_THE_SAME)) {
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

std::string hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%07x", value);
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

std::vector<CharacterKind> characterKinds(const UnicodeData& data)
{
    std::vector<CharacterKind> kinds(CODE_POINTS);
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        kinds[code] = kindOf(data, code);
    }
    return kinds;
}

std::string visibleTextTable(const UnicodeData& data)
{
    const auto kinds = characterKinds(data);
    std::vector<std::uint32_t> runs;
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        if (code == 0 || kinds[code] != kinds[code - 1]) {
            runs.push_back(code << 3 | static_cast<std::uint32_t>(kinds[code]));
        }
    }
    std::vector<char32_t> selectors;
    for (const auto& sequence : data.variationSequences) {
        selectors.push_back(sequence.second);
    }
    std::sort(selectors.begin(), selectors.end());
    selectors.erase(std::unique(selectors.begin(), selectors.end()), selectors.end());
    std::vector<std::uint32_t> selectorList(selectors.begin(), selectors.end());
    std::vector<std::uint32_t> sequences;
    for (const auto& [base, selector] : data.variationSequences) {
        const auto index = std::lower_bound(selectors.begin(), selectors.end(), selector);
        sequences.push_back(base << 5 | static_cast<std::uint32_t>(index - selectors.begin()));
    }
    std::sort(sequences.begin(), sequences.end());
    return "// What the terminal view shows, by Unicode " + data.version +
           "'s data files. Generated by\n"
           "// make_visible_text_table from them: do not edit, run it again (see\n"
           "// common/CMakeLists.txt).\n"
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
           "// The runs of code points of one kind: each entry is the first code point\n"
           "// of a run times 8 plus its CharacterKind, in order from U+0000.\n"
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
