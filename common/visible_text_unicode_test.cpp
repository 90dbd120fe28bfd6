// The rendering against Unicode's own data files (Debian: unicode-data), over
// every code point: alone, after a letter and after an escape, and every
// variation sequence the files list. The rule is written here again from the
// files, apart from the table's generator: a character that the data says
// draws nothing, or has no glyph, one newer than the terminals in use draw,
// one of those listed here by hand that pass for a backslash (which the
// generator finds in NamesList.txt), or a mark with nothing to sit on, is
// never shown; everything else is shown where the rendering's table knows
// it, and may be escaped where the data is newer than the table.
#include "unicode_data.h"
#include "visible_text.h"
#include "visible_text_cases.h"
#include "visible_text_table_generator.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Loaded {
    bool read = false;
    UnicodeData data;
    std::string failure;
    // The selectors of the listed sequences.
    std::vector<bool> selectors;
    // The widths measured on the judged terminals, -1 where none was.
    std::vector<int> measured;
    int dataVersion = 0;
    int tableVersion = 0;
    int newestDrawn = 0;
};

// Read once for every test here, as reading takes most of their time.
const Loaded& installed()
{
    static const Loaded loaded = [] {
        Loaded files;
        files.read = readUnicodeData(UNICODE_DATA_FOLDER, files.data, files.failure) &&
                     readTerminalWidths(TERMINAL_WIDTHS, files.measured, files.failure);
        files.dataVersion = versionNumber(files.data.version);
        files.tableVersion = versionNumber(visibleTextUnicodeVersion());
        files.newestDrawn = versionNumber(newestDrawnUnicodeVersion());
        files.selectors.assign(CODE_POINTS, false);
        for (const auto& sequence : files.data.variationSequences) {
            files.selectors[sequence.second] = true;
        }
        return files;
    }();
    return loaded;
}

// Beyond Unicode's properties: the braille blank, which draws nothing, and
// what is drawn as nothing but the backslash's falling stroke (alone,
// doubled, crossed by a bar, or over the character before it), which passes
// for the escape's own.
constexpr char32_t ESCAPED_BEYOND_THE_DATA[] = {
    0x2800, 0x20E5, 0x2216, 0x2340, 0x244A, 0x2572,  0x27CD,
    0x29F5, 0x29F7, 0x29F9, 0xFE68, 0xFF3C, 0x1D23B, 0x1F67D,
};

class AgainstUnicodeData : public testing::Test {
protected:
    void SetUp() override
    {
        if (!installed().read) {
            GTEST_SKIP() << "Unicode's data files are not installed (Debian: unicode-data), "
                         << installed().failure;
        }
    }

    const UnicodeData& data() const { return installed().data; }

    // Whether the table is older than the data, which may then know
    // characters and sequences that it does not.
    bool tableIsOlder() const { return installed().tableVersion < installed().dataVersion; }
    // Whether the table may not know the character, assigned after it.
    bool isNewerThanTheTable(char32_t code) const
    {
        return data().age[code] > installed().tableVersion;
    }

    // Never shown wherever it stands: controls, format characters,
    // surrogates, private use, unassigned code points and noncharacters,
    // the line and paragraph separators, the default ignorable code points
    // (the variation selectors apart), the vowels and final consonants of
    // decomposed Hangul, and the few beyond the data.
    bool isNeverShown(char32_t code) const
    {
        const char* const escaped[] = {"Cc", "Cf", "Cs", "Co", "Cn", "Zl", "Zp"};
        return std::any_of(
                   std::begin(escaped), std::end(escaped),
                   [&](const char* category) { return data().isCategory(code, category); }) ||
               (data().defaultIgnorable[code] && !isSelector(code)) ||
               data().hangulSyllableType[code] == 'V' || data().hangulSyllableType[code] == 'T' ||
               data().age[code] > installed().newestDrawn ||
               std::find(std::begin(ESCAPED_BEYOND_THE_DATA), std::end(ESCAPED_BEYOND_THE_DATA),
                         code) != std::end(ESCAPED_BEYOND_THE_DATA);
    }
    bool isSelector(char32_t code) const
    {
        return data().defaultIgnorable[code] && installed().selectors[code];
    }
    // Shown only on a character: the marks, the variation selectors, and
    // what a judged terminal draws over the character before it.
    bool needsACharacter(char32_t code) const
    {
        return data().categoryClass(code) == 'M' || data().defaultIgnorable[code] ||
               installed().measured[code] == 0;
    }
    bool isListed(char32_t character, char32_t selector) const
    {
        return std::binary_search(data().variationSequences.begin(),
                                  data().variationSequences.end(),
                                  std::pair<char32_t, char32_t>{character, selector});
    }
};

std::string shownBy(const std::string& text)
{
    const VisibleText visible;
    std::string out(text.size() * VISIBLE_BYTE_SIZE, '\0');
    out.resize(visible.fill(text.data(), text.size(), out.data()));
    return out;
}

// What is wrong with the rendering of `before` and then the character, the
// character either shown as itself (`shown`), or else escaped; `mayEscape`
// lets it be escaped too. Empty when right.
std::string wrongRendering(char32_t code, const std::string& before, bool shown, bool mayEscape)
{
    const std::string character = utf8(code);
    const std::string rendering = shownBy(before + character);
    const std::string start = shownBy(before);
    const bool asItself = rendering == start + character;
    const bool asEscaped = rendering == start + escaped(character);
    if ((shown && asItself) || (!shown && asEscaped) || (mayEscape && asEscaped)) {
        return "";
    }
    std::ostringstream why;
    why << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(code) << " after \""
        << before << "\": "
        << (asItself    ? "shown"
            : asEscaped ? "escaped"
                        : rendering)
        << ", not " << (shown ? "shown" : "escaped") << "\n";
    return why.str();
}

// The first few failures, and how many there were.
class Failures {
public:
    void add(const std::string& failure)
    {
        if (failure.empty()) {
            return;
        }
        if (++count_ <= 20) {
            text_ += failure;
        }
    }
    std::string report() const
    {
        return count_ == 0 ? "" : std::to_string(count_) + " wrong, the first:\n" + text_;
    }

private:
    int count_ = 0;
    std::string text_;
};

// How the character stands in a rendering, at `at`, which it moves past it:
// 1 shown as itself, 0 escaped, -1 neither.
int standing(std::string_view rendering, std::size_t& at, std::string_view character)
{
    // Escaped first: a backslash shown as itself would be the start of its
    // escape.
    const std::string asEscaped = escaped(std::string(character));
    if (rendering.substr(at, asEscaped.size()) == asEscaped) {
        at += asEscaped.size();
        return 0;
    }
    if (rendering.substr(at, character.size()) == character) {
        at += character.size();
        return 1;
    }
    return -1;
}

TEST_F(AgainstUnicodeData, EveryCodePointAloneAfterALetterAndAfterAnEscape)
{
    const VisibleText visible;
    Failures failures;
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        const bool never =
            isNeverShown(code) || (code < 0x80 && (code < 0x20 || code == 0x7F)) || code == '\\';
        const bool mayEscape = isNewerThanTheTable(code) || (isSelector(code) && tableIsOlder());
        const bool alone = !never && !needsACharacter(code);
        // 'a' starts no variation sequence.
        const bool afterALetter = !never && (!isSelector(code) || isListed('a', code));
        // One rendering for the three places: the character at the start,
        // after the escape of 0x01, and after 'a' after that escape, which
        // shows whatever came before it.
        const std::string character = utf8(code);
        std::string text = character;
        text += "\x01";
        text += character;
        text += "\x01";
        text += 'a';
        text += character;
        char out[64]{};
        const std::string_view rendering(out, visible.fill(text.data(), text.size(), out));
        std::size_t at = 0;
        const int first = standing(rendering, at, character);
        const bool escapeAfterIt = rendering.substr(at, 4) == "\\x01";
        at += 4;
        const int second = standing(rendering, at, character);
        const bool letterAfterIt = rendering.substr(at, 5) == "\\x01a";
        at += 5;
        const int third = standing(rendering, at, character);
        const auto isRight = [mayEscape](int stands, bool shown) {
            return stands == (shown ? 1 : 0) || (mayEscape && stands == 0);
        };
        if (!isRight(first, alone) || !escapeAfterIt || !isRight(second, alone) || !letterAfterIt ||
            !isRight(third, afterALetter) || at != rendering.size()) {
            std::ostringstream why;
            why << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(code)
                << " alone, after an escape and after a letter: \"" << rendering
                << "\", it should be shown " << alone << ", " << alone << ", " << afterALetter
                << "\n";
            failures.add(why.str());
        }
    }
    EXPECT_EQ(failures.report(), "");
}

TEST_F(AgainstUnicodeData, EveryVariationSequenceOnceAndNoSecondSelector)
{
    Failures failures;
    for (const auto& [character, selector] : data().variationSequences) {
        const std::string base = utf8(character);
        if (shownBy(base) != base) {
            continue;  // an escape, which no selector sits on
        }
        failures.add(wrongRendering(selector, base, true, tableIsOlder()));
        failures.add(wrongRendering(selector, base + utf8(selector), false, false));
    }
    EXPECT_EQ(failures.report(), "");
}

// On a letter, and on a character with its variation selector, which is
// not one of the marks.
TEST_F(AgainstUnicodeData, EveryMarkOfNoWidthUpToTheBoundOnALetterAndAfterASelector)
{
    ASSERT_TRUE(isListed('#', 0xFE0F));
    std::string withSelector("#");
    withSelector += utf8(0xFE0F);
    const std::string characters[] = {"a", withSelector};
    Failures failures;
    for (char32_t code = 0; code < CODE_POINTS; ++code) {
        if ((!data().isCategory(code, "Mn") && !data().isCategory(code, "Me")) ||
            isNeverShown(code) || isSelector(code)) {
            continue;
        }
        for (const std::string& character : characters) {
            std::string marks = character;
            for (int count = 1; count < MOST_MARKS; ++count) {
                marks += utf8(code);
            }
            failures.add(wrongRendering(code, marks, true, isNewerThanTheTable(code)));
            failures.add(wrongRendering(code, marks + utf8(code), false, false));
        }
    }
    EXPECT_EQ(failures.report(), "");
}

// A character shown is counted at least the columns that Unicode's
// properties let a terminal give it: two where it is wide, of ambiguous
// width, an emoji by default, a pictograph or an emoji modifier base (not
// the Emoji property, which holds the digits); a mark of no width one where
// it is newer than Unicode 5.0, the table of xterm.js's default mode and
// GNU screen; and never fewer than measured on a judged terminal.
TEST_F(AgainstUnicodeData, EveryCharacterShownIsCountedAtLeastTheColumnsATerminalGivesIt)
{
    Failures failures;
    for (char32_t code = 0x20; code < CODE_POINTS; ++code) {
        if (characterKind(code) == CharacterKind::Escaped ||
            characterKind(code) == CharacterKind::Selector || isNewerThanTheTable(code)) {
            continue;
        }
        const bool noWidth = data().isCategory(code, "Mn") || data().isCategory(code, "Me");
        int columns = 1;
        if (noWidth) {
            columns = data().age[code] > 500 ? 1 : 0;
        } else if (data().wide[code] || data().ambiguousWidth[code] ||
                   data().emojiPresentation[code] || data().extendedPictographic[code] ||
                   data().emojiModifierBase[code]) {
            columns = 2;
        }
        columns = std::max(columns, installed().measured[code]);
        if (characterColumns(code) < columns || characterColumns(code) > 2) {
            std::ostringstream why;
            why << "U+" << std::hex << std::uppercase << static_cast<unsigned long>(code) << ": "
                << characterColumns(code) << " columns, not " << columns << "\n";
            failures.add(why.str());
        }
    }
    EXPECT_EQ(failures.report(), "");
}

// The committed table is what its generator makes of the installed data,
// where that data is the table's version.
TEST_F(AgainstUnicodeData, TableIsWhatTheGeneratorMakes)
{
    if (data().version != visibleTextUnicodeVersion()) {
        GTEST_SKIP() << "the installed data is Unicode " << data().version
                     << ", the table was written from " << visibleTextUnicodeVersion();
    }
    const std::ifstream in(VISIBLE_TEXT_TABLE);
    ASSERT_TRUE(in) << "cannot read " << VISIBLE_TEXT_TABLE;
    std::ostringstream committed;
    committed << in.rdbuf();
    EXPECT_TRUE(committed.str() == visibleTextTable(data(), installed().measured))
        << "common/visible_text_table.h is not what make_visible_text_table writes: build the "
           "target visible_text_table to write it anew";
}

}  // namespace
