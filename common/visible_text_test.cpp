#include "visible_text.h"

#include <string>

#include <gtest/gtest.h>
#include <locale.h>

namespace {

struct TextCase {
    const char* name;
    std::string text;
    std::string shown;
};

void PrintTo(const TextCase& textCase, std::ostream* out)
{
    *out << textCase.name;
}

std::string shownBy(const VisibleText& visible, const std::string& text)
{
    std::string out(text.size() * VISIBLE_BYTE_SIZE, '\0');
    out.resize(visible.fill(text.data(), text.size(), out.data()));
    return out;
}

// Every byte as "\xHH", as the rendering writes the bytes it escapes.
std::string escaped(const std::string& bytes)
{
    std::string text;
    for (const char byte : bytes) {
        constexpr char HEX[] = "0123456789abcdef";
        const auto value = static_cast<unsigned char>(byte);
        text += {'\\', 'x', HEX[value >> 4], HEX[value & 0x0F]};
    }
    return text;
}

class VisibleTextOf : public testing::TestWithParam<TextCase> {};

TEST_P(VisibleTextOf, ShowsEveryByte)
{
    const VisibleText visible;
    EXPECT_EQ(shownBy(visible, GetParam().text), GetParam().shown);
}

// Bytes, and sequences that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Bytes, VisibleTextOf,
    testing::Values(
        TextCase{"Plain", "hello, world ~!", "hello, world ~!"}, TextCase{"Empty", "", ""},
        TextCase{"LineFeed", "innocent\nserver: FORGED", "innocent\\x0aserver: FORGED"},
        TextCase{"EscapeSequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        TextCase{"Backslash", "a\\x0a", "a\\\\x0a"},
        TextCase{"ControlsAtTheEdges", std::string("\x01\x1f\x20\x7e\x7f", 5), "\\x01\\x1f ~\\x7f"},
        TextCase{"ZeroByte", std::string("a\0b", 3), "a\\x00b"},
        TextCase{"ProbeRecord", "\n\n\n\n\n\n\n\n\n\n\n\n\x01",
                 "\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x01"},
        TextCase{"C1Control", "\xc2\x85\xc2\x9f", "\\xc2\\x85\\xc2\\x9f"},
        TextCase{"FirstPrintableAfterC1", "\xc2\xa0", "\xc2\xa0"},
        TextCase{"LoneContinuation", "\x80", "\\x80"},
        TextCase{"ByteNeverInUtf8", "\xff\xfe\xc0\xc1\xf5", "\\xff\\xfe\\xc0\\xc1\\xf5"},
        TextCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        TextCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        TextCase{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        TextCase{"PastTheHighestCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        // Forms of the old, longer UTF-8 that the C library still decodes.
        TextCase{"FiveByteForm", "\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
        TextCase{"SixByteForm", "\xfc\x84\x80\x80\x80\x80", "\\xfc\\x84\\x80\\x80\\x80\\x80"},
        TextCase{"CutSequence", "ab\xf0\x9f\x98", "ab\\xf0\\x9f\\x98"},
        TextCase{"SequenceBrokenByAscii", "\xe4\xb8z", "\\xe4\\xb8z"},
        TextCase{"AllEscaped", std::string(32, '\n'),
                 [] {
                     std::string shown;
                     for (int index = 0; index < 32; ++index) {
                         shown += "\\x0a";
                     }
                     return shown;
                 }()}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Text in many scripts stays readable, precomposed or with its combining
// marks after a visible character.
INSTANTIATE_TEST_SUITE_P(
    Scripts, VisibleTextOf,
    testing::Values(
        TextCase{"Latin", "caf\xc3\xa9", "caf\xc3\xa9"},
        TextCase{"Greek", "\xce\xb1\xce\xb2\xce\xb3", "\xce\xb1\xce\xb2\xce\xb3"},
        TextCase{"Cyrillic", "\xd0\xb6\xd1\x83\xd0\xba", "\xd0\xb6\xd1\x83\xd0\xba"},
        TextCase{"Hebrew", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"},
        TextCase{"Arabic", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85"},
        // नमस्ते: the virama and the vowel sign are combining marks.
        TextCase{"Devanagari",
                 "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87",
                 "\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87"},
        TextCase{"Chinese", "\xe4\xb8\xad\xe6\x96\x87", "\xe4\xb8\xad\xe6\x96\x87"},
        TextCase{"Korean", "\xed\x95\x9c\xea\xb5\xad", "\xed\x95\x9c\xea\xb5\xad"},
        TextCase{"Emoji", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        TextCase{"EmojiWithItsPresentationSelector", "\xe2\x9d\xa4\xef\xb8\x8f",
                 "\xe2\x9d\xa4\xef\xb8\x8f"},
        TextCase{"CombiningAccentAfterALetter", "cafe\xcc\x81", "cafe\xcc\x81"},
        TextCase{"TwoCombiningMarksAfterALetter", "a\xcc\x81\xcc\xa3", "a\xcc\x81\xcc\xa3"},
        TextCase{"CombiningMarkAfterASpace", "a \xcc\x81", "a \xcc\x81"},
        // On a terminal it would join the ": " before the text.
        TextCase{"CombiningMarkAtTheStart",
                 "\xcc\x81"
                 "a",
                 "\\xcc\\x81a"},
        TextCase{"CombiningMarkAfterAnEscape", "\x01\xcc\x81", "\\x01\\xcc\\x81"},
        TextCase{"CombiningMarkAfterABackslash", "\\\xcc\x81", "\\\\\\xcc\\x81"},
        TextCase{"EnclosingMarkAtTheStart", "\xe2\x83\x9d", "\\xe2\\x83\\x9d"},
        TextCase{"UnassignedCodePoint", "\xcd\xb8", "\\xcd\\xb8"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// A character that reorders or hides the text around it, or breaks its line,
// is escaped byte by byte wherever it stands.
struct HiddenCase {
    const char* name;
    char32_t codePoint;
};

// The code point in UTF-8, encoded here: a literal of some of them is what
// the static analysis rightly refuses in source code.
std::string utf8(char32_t codePoint)
{
    const auto byte = [](char32_t value) { return static_cast<char>(value); };
    if (codePoint < 0x80) {
        return {byte(codePoint)};
    }
    if (codePoint < 0x800) {
        return {byte(0xC0 | codePoint >> 6), byte(0x80 | (codePoint & 0x3F))};
    }
    if (codePoint < 0x10000) {
        return {byte(0xE0 | codePoint >> 12), byte(0x80 | (codePoint >> 6 & 0x3F)),
                byte(0x80 | (codePoint & 0x3F))};
    }
    return {byte(0xF0 | codePoint >> 18), byte(0x80 | (codePoint >> 12 & 0x3F)),
            byte(0x80 | (codePoint >> 6 & 0x3F)), byte(0x80 | (codePoint & 0x3F))};
}

class HiddenCharacter : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenCharacter, EscapedByteByByte)
{
    const VisibleText visible;
    const std::string character = utf8(GetParam().codePoint);
    EXPECT_EQ(shownBy(visible, "evil" + character + "gnp.exe"),
              "evil" + escaped(character) + "gnp.exe");
    EXPECT_EQ(shownBy(visible, character), escaped(character));
}

INSTANTIATE_TEST_SUITE_P(
    Characters, HiddenCharacter,
    testing::Values(
        // Bidirectional controls.
        HiddenCase{"ArabicLetterMark_U061C", 0x061C}, HiddenCase{"LeftToRightMark_U200E", 0x200E},
        HiddenCase{"RightToLeftMark_U200F", 0x200F},
        HiddenCase{"LeftToRightEmbedding_U202A", 0x202A},
        HiddenCase{"RightToLeftEmbedding_U202B", 0x202B},
        HiddenCase{"PopDirectionalFormatting_U202C", 0x202C},
        HiddenCase{"LeftToRightOverride_U202D", 0x202D},
        HiddenCase{"RightToLeftOverride_U202E", 0x202E},
        HiddenCase{"LeftToRightIsolate_U2066", 0x2066},
        HiddenCase{"RightToLeftIsolate_U2067", 0x2067},
        HiddenCase{"FirstStrongIsolate_U2068", 0x2068},
        HiddenCase{"PopDirectionalIsolate_U2069", 0x2069},
        // Zero-width and other invisible format characters.
        HiddenCase{"ZeroWidthSpace_U200B", 0x200B}, HiddenCase{"ZeroWidthNonJoiner_U200C", 0x200C},
        HiddenCase{"ZeroWidthJoiner_U200D", 0x200D}, HiddenCase{"WordJoiner_U2060", 0x2060},
        HiddenCase{"FunctionApplication_U2061", 0x2061}, HiddenCase{"InvisibleTimes_U2062", 0x2062},
        HiddenCase{"InvisibleSeparator_U2063", 0x2063}, HiddenCase{"InvisiblePlus_U2064", 0x2064},
        HiddenCase{"ByteOrderMark_UFEFF", 0xFEFF},
        HiddenCase{"MongolianVowelSeparator_U180E", 0x180E},
        // Printable by the C library's tables, but shown as nothing or blank.
        HiddenCase{"SoftHyphen_U00AD", 0x00AD}, HiddenCase{"HangulChoseongFiller_U115F", 0x115F},
        HiddenCase{"HangulFiller_U3164", 0x3164}, HiddenCase{"HalfwidthHangulFiller_UFFA0", 0xFFA0},
        // Line and paragraph separators.
        HiddenCase{"LineSeparator_U2028", 0x2028}, HiddenCase{"ParagraphSeparator_U2029", 0x2029},
        // Noncharacters.
        HiddenCase{"Noncharacter_UFFFF", 0xFFFF}, HiddenCase{"Noncharacter_UFFFE", 0xFFFE},
        HiddenCase{"Noncharacter_UFDD0", 0xFDD0}, HiddenCase{"Noncharacter_U1FFFF", 0x1FFFF},
        HiddenCase{"Noncharacter_U10FFFF", 0x10FFFF}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

// Without the locale's tables nothing from 0x80 up can be told apart: every
// such byte is escaped, and the rest is shown as ever.
TEST(VisibleTextWithoutItsLocale, EscapesEveryByteFrom0x80)
{
    const VisibleText visible("no-such-locale");
    EXPECT_EQ(shownBy(visible, "caf\xc3\xa9 \\\x1b"), "caf\\xc3\\xa9 \\\\\\x1b");
}

// The rendering borrows the thread's locale for its call only.
TEST(VisibleText, LeavesTheThreadsLocaleAsItWas)
{
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    const VisibleText visible;
    EXPECT_EQ(shownBy(visible, "\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

}  // namespace
