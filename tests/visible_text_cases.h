// The terminal view's table of cases, on texts built by hand: what each text
// shows, and how each breaks into a terminal's rows. The view's unit test
// goes over them, and so does the server's, sending each text as a datagram
// to a server on a terminal. With them, how the tests build texts: a code
// point in UTF-8 (a literal of some of them is what the static analysis
// rightly refuses in source code), and bytes escaped as the view escapes them.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

// The code point in UTF-8, surrogates too.
inline std::string utf8(char32_t code)
{
    const auto byte = [](char32_t value) { return static_cast<char>(value); };
    if (code < 0x80) {
        return {byte(code)};
    }
    if (code < 0x800) {
        return {byte(0xC0 | code >> 6), byte(0x80 | (code & 0x3F))};
    }
    if (code < 0x10000) {
        return {byte(0xE0 | code >> 12), byte(0x80 | (code >> 6 & 0x3F)),
                byte(0x80 | (code & 0x3F))};
    }
    return {byte(0xF0 | code >> 18), byte(0x80 | (code >> 12 & 0x3F)),
            byte(0x80 | (code >> 6 & 0x3F)), byte(0x80 | (code & 0x3F))};
}

// The bytes escaped, as the rendering escapes them.
inline std::string escaped(const std::string& bytes)
{
    std::string text;
    for (const char byte : bytes) {
        constexpr char HEX[] = "0123456789abcdef";
        const auto value = static_cast<unsigned char>(byte);
        text += value == '\\' ? std::string("\\\\")
                              : std::string{'\\', 'x', HEX[value >> 4], HEX[value & 0x0F]};
    }
    return text;
}

// The text that many times over.
inline std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int index = 0; index < times; ++index) {
        all += text;
    }
    return all;
}

// What the view shows of a text.
struct TextCase {
    const char* name;
    std::string text;
    std::string shown;
};

inline void PrintTo(const TextCase& textCase, std::ostream* out)
{
    *out << textCase.name;
}

// A character that reorders or hides the text around it, or breaks its line,
// is escaped byte by byte wherever it stands.
struct HiddenCase {
    const char* name;
    char32_t codePoint;
};

inline void PrintTo(const HiddenCase& hiddenCase, std::ostream* out)
{
    *out << hiddenCase.name;
}

// A line broken into a terminal's rows, after a prefix of 8 columns: where
// the next escape or character would not fit, a line feed, an indent of the
// prefix's 8 columns and a LEFT-TO-RIGHT MARK (one column in mlterm), so
// that no row but the first begins with the text, and each row is left to
// right.
struct RowsCase {
    const char* name;
    std::size_t width;
    std::string text;
    std::string rows;
};

inline void PrintTo(const RowsCase& rowsCase, std::ostream* out)
{
    *out << rowsCase.name;
}

inline const std::string INDENT(8, ' ');

// What begins each further row after its indent.
inline const std::string LEFT_TO_RIGHT_MARK = utf8(0x200E);

// The break before a further row, indented by the prefix or by that many
// spaces.
inline std::string rowBreak(std::size_t indent = INDENT.size())
{
    // Appended, not added: g++ 12 at -O3 takes "\n" + std::string for an
    // overlapping copy (-Wrestrict).
    std::string rows(1, '\n');
    rows.append(indent, ' ');
    return rows.append(LEFT_TO_RIGHT_MARK);
}

// Bytes, and sequences that are not UTF-8.
inline const TextCase BYTE_CASES[] = {
    TextCase{"Plain", "hello, world ~!", "hello, world ~!"}, TextCase{"Empty", "", ""},
    TextCase{"LineFeed", "innocent\nserver: FORGED", "innocent\\x0aserver: FORGED"},
    TextCase{"TabAndCarriageReturn", "a\tb\rc", "a\\x09b\\x0dc"},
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
    // Forms of the old, longer UTF-8, which some decoders still take.
    TextCase{"FiveByteForm", "\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"},
    TextCase{"SixByteForm", "\xfc\x84\x80\x80\x80\x80", "\\xfc\\x84\\x80\\x80\\x80\\x80"},
    TextCase{"CutSequence", "ab\xf0\x9f\x98", "ab\\xf0\\x9f\\x98"},
    TextCase{"SequenceBrokenByAscii", "\xe4\xb8z", "\\xe4\\xb8z"},
    TextCase{"AllEscaped", std::string(32, '\n'), [] {
                 std::string shown;
                 for (int index = 0; index < 32; ++index) {
                     shown += "\\x0a";
                 }
                 return shown;
             }()}};

// Text in many scripts stays readable, precomposed or with its combining
// marks after a visible character.
inline const TextCase SCRIPT_CASES[] = {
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
    TextCase{"PointedHebrew", "\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d",
             "\xd7\xa9\xd6\xb8\xd7\x9c\xd7\x95\xd6\xb9\xd7\x9d"},
    TextCase{"GreekWithTonos", "\xce\xac\xce\xbb\xcf\x86\xce\xb1",
             "\xce\xac\xce\xbb\xcf\x86\xce\xb1"},
    TextCase{"VietnameseDecomposed", "Vie\xcc\xa3\xcc\x82t", "Vie\xcc\xa3\xcc\x82t"},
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
    TextCase{"UnassignedCodePoint", "\xcd\xb8", "\\xcd\\xb8"}};

// Readable text with its marks, and where marks stop being shown.
inline const TextCase MARK_CASES[] = {
    // ᾄ decomposed, as Unicode's decompositions give it: three marks.
    TextCase{"DecomposedPolytonicGreek", utf8(0x03B1) + utf8(0x0313) + utf8(0x0301) + utf8(0x0345),
             utf8(0x03B1) + utf8(0x0313) + utf8(0x0301) + utf8(0x0345)},
    TextCase{"PrecomposedPolytonicGreek", utf8(0x1F84), utf8(0x1F84)},
    // Shin with its dot, dagesh, qamats and a cantillation mark: four.
    TextCase{
        "PointedHebrewWithCantillation",
        utf8(0x05E9) + utf8(0x05C1) + utf8(0x05BC) + utf8(0x05B8) + utf8(0x0591) + utf8(0x05DC),
        utf8(0x05E9) + utf8(0x05C1) + utf8(0x05BC) + utf8(0x05B8) + utf8(0x0591) + utf8(0x05DC)},
    // A Tibetan stack of a letter and four subjoined letters and vowels.
    TextCase{"TibetanStack",
             utf8(0x0F67) + utf8(0x0FA8) + utf8(0x0FB1) + utf8(0x0F71) + utf8(0x0F74),
             utf8(0x0F67) + utf8(0x0FA8) + utf8(0x0FB1) + utf8(0x0F71) + utf8(0x0F74)},
    TextCase{"FiveMarksOnALetter", "a" + repeated(utf8(0x0301), 5),
             "a" + repeated(utf8(0x0301), 5)},
    TextCase{"SixthMarkEscaped", "a" + repeated(utf8(0x0301), 6) + "b",
             "a" + repeated(utf8(0x0301), 5) + escaped(utf8(0x0301)) + "b"},
    // Fifteen fill a datagram: after the fifth, each is escaped.
    TextCase{"FifteenMarksOnALetter", "a" + repeated(utf8(0x0301), 15),
             "a" + repeated(utf8(0x0301), 5) + repeated(escaped(utf8(0x0301)), 10)},
    TextCase{"EnclosingMarksCountToo", "a" + repeated(utf8(0x20DD), 6),
             "a" + repeated(utf8(0x20DD), 5) + escaped(utf8(0x20DD))},
    TextCase{"EachCharacterItsOwnMarks", repeated("a" + repeated(utf8(0x0301), 5), 2),
             repeated("a" + repeated(utf8(0x0301), 5), 2)},
    // कि and का: a spacing mark after its consonant.
    TextCase{"SpacingMarkAfterItsConsonant", utf8(0x0915) + utf8(0x093E) + utf8(0x0903),
             utf8(0x0915) + utf8(0x093E) + utf8(0x0903)},
    TextCase{"SpacingMarkAtTheStart", utf8(0x093E) + "a", escaped(utf8(0x093E)) + "a"},
    TextCase{"SpacingMarkAfterAnEscape", "\x01" + utf8(0x093E), "\\x01" + escaped(utf8(0x093E))},
    // It takes room: the marks after it are counted on it.
    TextCase{"SpacingMarkStartsItsOwnCount",
             utf8(0x0915) + repeated(utf8(0x0941), 5) + utf8(0x093E) + repeated(utf8(0x0941), 5),
             utf8(0x0915) + repeated(utf8(0x0941), 5) + utf8(0x093E) + repeated(utf8(0x0941), 5)},
    TextCase{"MarkAfterAnEscapedMark", "a" + repeated(utf8(0x0301), 6) + utf8(0x0323),
             "a" + repeated(utf8(0x0301), 5) + escaped(utf8(0x0301) + utf8(0x0323))},
    // The escape ends what stood before it: nothing is shown on the letter.
    TextCase{"MarkAfterAnEscapeAfterALetter", "a\x01" + utf8(0x0301),
             "a\\x01" + escaped(utf8(0x0301))},
    TextCase{"SpacingMarkAfterAnEscapeAfterItsConsonant", utf8(0x0915) + "\x01" + utf8(0x093E),
             utf8(0x0915) + "\\x01" + escaped(utf8(0x093E))},
    TextCase{"GraphemeJoinerBetweenLetters", "a" + utf8(0x034F) + "b",
             "a" + escaped(utf8(0x034F)) + "b"}};

// A variation selector is shown once, right after a character that Unicode
// lists a sequence for with it.
inline const TextCase SELECTOR_CASES[] = {
    TextCase{"TextStyleHeart", utf8(0x2764) + utf8(0xFE0E), utf8(0x2764) + utf8(0xFE0E)},
    TextCase{"Keycap", "1" + utf8(0xFE0F) + utf8(0x20E3), "1" + utf8(0xFE0F) + utf8(0x20E3)},
    TextCase{"KeycapOfTheNumberSign", "#" + utf8(0xFE0F) + utf8(0x20E3),
             "#" + utf8(0xFE0F) + utf8(0x20E3)},
    TextCase{"DigitZeroWithItsStroke", "0" + utf8(0xFE00), "0" + utf8(0xFE00)},
    TextCase{"MongolianSecondForm", utf8(0x1820) + utf8(0x180B), utf8(0x1820) + utf8(0x180B)},
    TextCase{"CompatibilityIdeograph", utf8(0x6F22) + utf8(0xFE00), utf8(0x6F22) + utf8(0xFE00)},
    TextCase{"SecondSelector", utf8(0x2764) + utf8(0xFE0F) + utf8(0xFE0F),
             utf8(0x2764) + utf8(0xFE0F) + escaped(utf8(0xFE0F))},
    TextCase{"TenSelectorsAfterALetter", "a" + repeated(utf8(0xFE0F), 10) + "b",
             "a" + repeated(escaped(utf8(0xFE0F)), 10) + "b"},
    TextCase{"SelectorNotListedForTheCharacter", utf8(0x2764) + utf8(0xFE00),
             utf8(0x2764) + escaped(utf8(0xFE00))},
    TextCase{"SelectorAfterAMark", "0" + utf8(0x0301) + utf8(0xFE00),
             "0" + utf8(0x0301) + escaped(utf8(0xFE00))},
    TextCase{"SelectorAfterAnEscape", "\x01" + utf8(0xFE0F), "\\x01" + escaped(utf8(0xFE0F))},
    TextCase{"SelectorAfterAnEscapeAfterItsCharacter", "#\x01" + utf8(0xFE0F),
             "#\\x01" + escaped(utf8(0xFE0F))},
    TextCase{"SelectorAtTheStart", utf8(0xFE0F) + "a", escaped(utf8(0xFE0F)) + "a"},
    TextCase{"IdeographicVariationSelector", utf8(0x845B) + utf8(0xE0100),
             utf8(0x845B) + escaped(utf8(0xE0100))},
    // It is no mark: the marks after it are counted on the character.
    TextCase{"FiveMarksAfterASelector", "#" + utf8(0xFE0F) + repeated(utf8(0x0301), 5),
             "#" + utf8(0xFE0F) + repeated(utf8(0x0301), 5)},
    TextCase{"SixthMarkAfterASelectorEscaped",
             utf8(0x2764) + utf8(0xFE0E) + repeated(utf8(0x0301), 6) + "b",
             utf8(0x2764) + utf8(0xFE0E) + repeated(utf8(0x0301), 5) + escaped(utf8(0x0301)) + "b"},
    // The keycap is an enclosing mark, and counts as one.
    TextCase{"KeycapAndFourMarksAfterASelector",
             "#" + utf8(0xFE0F) + utf8(0x20E3) + repeated(utf8(0x0301), 5),
             "#" + utf8(0xFE0F) + utf8(0x20E3) + repeated(utf8(0x0301), 4) +
                 escaped(utf8(0x0301))}};

// Spaces other than the space show as blank room, as the space does: they
// look alike, but hide nothing; the braille blank, the Hangul fillers and
// decomposed Hangul's vowels and final consonants are escaped (the hidden
// characters below). What passes for the escape's backslash is escaped, so
// that no text looks like an escape it is not.
inline const TextCase SPACE_CASES[] = {
    TextCase{"NoBreakSpace", "1" + utf8(0x00A0) + "000", "1" + utf8(0x00A0) + "000"},
    TextCase{"NarrowNoBreakSpaceInFrench", "oui" + utf8(0x202F) + "!", "oui" + utf8(0x202F) + "!"},
    TextCase{"IdeographicSpace", utf8(0x4E2D) + utf8(0x3000) + utf8(0x6587),
             utf8(0x4E2D) + utf8(0x3000) + utf8(0x6587)},
    TextCase{"EmSpace", "a" + utf8(0x2003) + "b", "a" + utf8(0x2003) + "b"},
    // 각 from its jamo: the leading consonant alone is shown.
    TextCase{"DecomposedHangul", utf8(0x1100) + utf8(0x1161) + utf8(0x11A8),
             utf8(0x1100) + escaped(utf8(0x1161) + utf8(0x11A8))},
    TextCase{"PrecomposedHangul", utf8(0xAC01), utf8(0xAC01)},
    TextCase{"BackslashLookAlikeBeforeAnEscape", utf8(0x29F5) + "x0a",
             escaped(utf8(0x29F5)) + "x0a"},
    TextCase{"BigBackslashLookAlikeBeforeAnEscape", utf8(0x29F9) + "x1b[2J",
             escaped(utf8(0x29F9)) + "x1b[2J"},
    // Over a space it draws a backslash, and over a letter
    // one, so it is escaped wherever it stands.
    TextCase{"BackslashOverlayOnASpace", "a " + utf8(0x20E5) + "x1b",
             "a " + escaped(utf8(0x20E5)) + "x1b"},
    TextCase{"BackslashOverlayOnALetter", "x" + utf8(0x20E5) + "1b",
             "x" + escaped(utf8(0x20E5)) + "1b"},
    // NamesList.txt: "similar but not identical to 005C".
    TextCase{"GreekNotationLikeABackslashBeforeAnEscape", utf8(0x1D23B) + "x1b[2J",
             escaped(utf8(0x1D23B)) + "x1b[2J"},
    // In a circle it passes for no backslash.
    TextCase{"CircledReverseSolidus", utf8(0x29B8) + "x0a", utf8(0x29B8) + "x0a"},
    // Brush strokes two columns wide, which no font draws as
    // the one-column backslash before an "x".
    TextCase{"VerticalKanaRepeatMarkLowerHalf", utf8(0x3035) + "x0a", utf8(0x3035) + "x0a"},
    TextCase{"CjkStrokeN", utf8(0x31CF) + "x0a", utf8(0x31CF) + "x0a"},
    // Newer than Unicode 14.0: the terminals in use draw
    // nothing for it, and "admin" would show.
    TextCase{"CharacterNewerThanTheTerminals", "ad" + utf8(0x1FAE8) + "min",
             "ad" + escaped(utf8(0x1FAE8)) + "min"},
    TextCase{"LastCharacterTheTerminalsDraw", utf8(0x1FAF6), utf8(0x1FAF6)}};

inline const HiddenCase HIDDEN_CHARACTERS[] = {
    // Bidirectional controls.
    HiddenCase{"ArabicLetterMark_U061C", 0x061C}, HiddenCase{"LeftToRightMark_U200E", 0x200E},
    HiddenCase{"RightToLeftMark_U200F", 0x200F}, HiddenCase{"LeftToRightEmbedding_U202A", 0x202A},
    HiddenCase{"RightToLeftEmbedding_U202B", 0x202B},
    HiddenCase{"PopDirectionalFormatting_U202C", 0x202C},
    HiddenCase{"LeftToRightOverride_U202D", 0x202D},
    HiddenCase{"RightToLeftOverride_U202E", 0x202E}, HiddenCase{"LeftToRightIsolate_U2066", 0x2066},
    HiddenCase{"RightToLeftIsolate_U2067", 0x2067}, HiddenCase{"FirstStrongIsolate_U2068", 0x2068},
    HiddenCase{"PopDirectionalIsolate_U2069", 0x2069},
    // Zero-width and other invisible format characters.
    HiddenCase{"ZeroWidthSpace_U200B", 0x200B}, HiddenCase{"ZeroWidthNonJoiner_U200C", 0x200C},
    HiddenCase{"ZeroWidthJoiner_U200D", 0x200D}, HiddenCase{"WordJoiner_U2060", 0x2060},
    HiddenCase{"FunctionApplication_U2061", 0x2061}, HiddenCase{"InvisibleTimes_U2062", 0x2062},
    HiddenCase{"InvisibleSeparator_U2063", 0x2063}, HiddenCase{"InvisiblePlus_U2064", 0x2064},
    HiddenCase{"ByteOrderMark_UFEFF", 0xFEFF}, HiddenCase{"MongolianVowelSeparator_U180E", 0x180E},
    // Given a glyph by some tables, but drawn as nothing or blank.
    HiddenCase{"SoftHyphen_U00AD", 0x00AD}, HiddenCase{"HangulChoseongFiller_U115F", 0x115F},
    HiddenCase{"HangulFiller_U3164", 0x3164}, HiddenCase{"HalfwidthHangulFiller_UFFA0", 0xFFA0},
    // Line and paragraph separators.
    HiddenCase{"LineSeparator_U2028", 0x2028}, HiddenCase{"ParagraphSeparator_U2029", 0x2029},
    // Noncharacters.
    HiddenCase{"Noncharacter_UFFFF", 0xFFFF}, HiddenCase{"Noncharacter_UFFFE", 0xFFFE},
    HiddenCase{"Noncharacter_UFDD0", 0xFDD0}, HiddenCase{"Noncharacter_U1FFFF", 0x1FFFF},
    HiddenCase{"Noncharacter_U10FFFF", 0x10FFFF},
    // Default ignorable: a terminal draws nothing for them, even after a
    // character they could join.
    HiddenCase{"CombiningGraphemeJoiner_U034F", 0x034F},
    HiddenCase{"KhmerVowelInherentAq_U17B4", 0x17B4},
    HiddenCase{"KhmerVowelInherentAa_U17B5", 0x17B5},
    HiddenCase{"MongolianFreeVariationSelectorOne_U180B", 0x180B},
    HiddenCase{"MongolianFreeVariationSelectorFour_U180F", 0x180F},
    HiddenCase{"VariationSelectorOne_UFE00", 0xFE00},
    HiddenCase{"VariationSelectorSixteen_UFE0F", 0xFE0F},
    HiddenCase{"VariationSelectorSeventeen_UE0100", 0xE0100},
    HiddenCase{"VariationSelector256_UE01EF", 0xE01EF},
    HiddenCase{"HangulJungseongFiller_U1160", 0x1160},
    HiddenCase{"TagLatinSmallLetterA_UE0061", 0xE0061}, HiddenCase{"CancelTag_UE007F", 0xE007F},
    HiddenCase{"InterlinearAnnotationAnchor_UFFF9", 0xFFF9},
    HiddenCase{"InterlinearAnnotationTerminator_UFFFB", 0xFFFB},
    HiddenCase{"MusicalSymbolBeginBeam_U1D173", 0x1D173},
    HiddenCase{"ShorthandFormatLetterOverlap_U1BCA0", 0x1BCA0},
    // A blank glyph, as the Hangul fillers are.
    HiddenCase{"BraillePatternBlank_U2800", 0x2800},
    // No glyph that Unicode defines: the font decides, often nothing.
    HiddenCase{"PrivateUse_UE000", 0xE000}, HiddenCase{"PrivateUse_UF8FF", 0xF8FF},
    HiddenCase{"PrivateUse_UF0000", 0xF0000}, HiddenCase{"PrivateUse_U10FFFD", 0x10FFFD},
    // The escape's look-alikes, drawn as the backslash's falling stroke:
    // U+29F5 "x0a" would pass for an escaped line feed.
    HiddenCase{"CombiningReverseSolidusOverlay_U20E5", 0x20E5},
    HiddenCase{"SetMinus_U2216", 0x2216}, HiddenCase{"AplBackslashBar_U2340", 0x2340},
    HiddenCase{"OcrDoubleBackslash_U244A", 0x244A},
    HiddenCase{"BoxDrawingsFallingDiagonal_U2572", 0x2572},
    HiddenCase{"MathematicalFallingDiagonal_U27CD", 0x27CD},
    HiddenCase{"ReverseSolidusOperator_U29F5", 0x29F5},
    HiddenCase{"ReverseSolidusWithHorizontalStroke_U29F7", 0x29F7},
    HiddenCase{"BigReverseSolidus_U29F9", 0x29F9}, HiddenCase{"SmallReverseSolidus_UFE68", 0xFE68},
    HiddenCase{"FullwidthReverseSolidus_UFF3C", 0xFF3C},
    HiddenCase{"VeryHeavyReverseSolidus_U1F67D", 0x1F67D},
    HiddenCase{"GreekInstrumentalNotationSymbol48_U1D23B", 0x1D23B},
    // The vowels and final consonants of decomposed Hangul.
    HiddenCase{"HangulJungseongA_U1161", 0x1161}, HiddenCase{"HangulJongseongKiyeok_U11A8", 0x11A8},
    HiddenCase{"HangulJungseongOYeo_UD7B0", 0xD7B0},
    // Newer than Unicode 14.0, which the terminals in use draw: a
    // letter, a mark and an Egyptian hieroglyph of Unicode 15.0.
    HiddenCase{"KawiLetterA_U11F04", 0x11F04}, HiddenCase{"KawiSignCandrabindu_U11F00", 0x11F00},
    HiddenCase{"EgyptianHieroglyphV011D_U1342F", 0x1342F},
    // Assigned after the rendering's table was written.
    HiddenCase{"Unassigned_U2FFFD", 0x2FFFD}};

inline const RowsCase ROWS_CASES[] = {
    // 18 escapes fill 80 columns after the prefix; the rest would stand
    // at the start of a row as a line of its own.
    RowsCase{"ForgedLineAtEighty", 80, std::string(18, '\x01') + "server: pwned!",
             repeated("\\x01", 18) + rowBreak() + "server: pwned!"},
    RowsCase{"ForgedLineAtAHundred", 100, std::string(23, '\x01') + "server: X",
             repeated("\\x01", 23) + rowBreak() + "server: X"},
    RowsCase{"FillsTheRowExactly", 80, std::string(18, '\x01'), repeated("\\x01", 18)},
    RowsCase{"ThreeRows", 20, "abcdefghijklmnopqrstuvwxyz",
             "abcdefghijkl" + rowBreak() + "mnopqrstuvw" + rowBreak() + "xyz"},
    RowsCase{"EscapeNotSplit", 12, "a\x01", "a" + rowBreak(7) + "\\x01"},
    RowsCase{"EscapeFillsTheRow", 13,
             "a\x01"
             "b",
             "a\\x01" + rowBreak() + "b"},
    RowsCase{"BackslashTakesTwo", 12, "abc\\", "abc" + rowBreak(7) + "\\\\"},
    RowsCase{"WideCharacterNotSplit", 12, "abc" + utf8(0x4E2D) + utf8(0x6587),
             "abc" + rowBreak(7) + utf8(0x4E2D) + utf8(0x6587)},
    // Two columns on a terminal set for East Asian text.
    RowsCase{"AmbiguousWidthTakesTwo", 12, "abc" + utf8(0x03B1),
             "abc" + rowBreak(7) + utf8(0x03B1)},
    // Two columns on the terminals that draw the emoji style.
    RowsCase{"EmojiStyleTakesTwo", 12, "abc" + utf8(0x2764) + utf8(0xFE0F),
             "abc" + rowBreak(7) + utf8(0x2764) + utf8(0xFE0F)},
    RowsCase{"KeycapTakesTwo", 12, "abc1" + utf8(0xFE0F) + utf8(0x20E3),
             "abc" + rowBreak(7) + "1" + utf8(0xFE0F) + utf8(0x20E3)},
    RowsCase{"DigitTakesOne", 12, "abc1", "abc1"},
    // A mark has no width: it stays on its character's row.
    RowsCase{"MarkStaysWithItsCharacter", 12, "abcd" + utf8(0x0301) + "e",
             "abcd" + utf8(0x0301) + rowBreak(7) + "e"},
    RowsCase{"Empty", 80, "", ""},
    // Narrower than the prefix, the mark and an escape: indented by the
    // width less the mark and an escape, so that each row still holds one.
    RowsCase{"NarrowerThanThePrefixAndAnEscape", 11, "\x01\x01",
             rowBreak(6) + "\\x01" + rowBreak(6) + "\\x01"},
    RowsCase{"AsWideAsThePrefixAndAnEscape", 12, "\x01\x01", "\\x01" + rowBreak(7) + "\\x01"},
    RowsCase{"AsWideAsThePrefixTheMarkAndAnEscape", 13, "\x01\x01\x01",
             "\\x01" + rowBreak() + "\\x01" + rowBreak() + "\\x01"},
    RowsCase{"AsWideAsThePrefix", 8, "ab", rowBreak(3) + "ab"},
    RowsCase{"FiveColumns", 5,
             "\x01"
             "ab",
             rowBreak(1) + "\\x01" + rowBreak(1) + "ab"},
    // Narrower still, no row holds a line's prefix: not broken.
    RowsCase{"FourColumns", 4,
             "\x01"
             "ab",
             "\\x01ab"},
    // Counted as the widest of the judged terminals draws them: an emoji
    // modifier base, a pictograph (tmux 3.5a), a character that xterm.js's
    // Unicode 11 table makes wide, and a mark newer than Unicode 5.0
    // (xterm.js's default table and GNU screen).
    RowsCase{"EmojiModifierBaseTakesTwo", 12, "abc" + utf8(0x261D),
             "abc" + rowBreak(7) + utf8(0x261D)},
    RowsCase{"PictographTakesTwo", 12, "abc" + utf8(0x2630), "abc" + rowBreak(7) + utf8(0x2630)},
    RowsCase{"MeasuredWideTakesTwo", 12, "abc" + utf8(0x1F946),
             "abc" + rowBreak(7) + utf8(0x1F946)},
    RowsCase{"NewMarksTakeAColumnEach", 12, "a" + repeated(utf8(0x0898), 3) + "stop",
             "a" + repeated(utf8(0x0898), 3) + rowBreak(7) + "stop"},
    RowsCase{"OldMarkTakesNone", 13, "a" + repeated(utf8(0x0301), 4) + "stop",
             "a" + repeated(utf8(0x0301), 4) + "stop"},
    // A break never parts a character from its marks: the tone mark, drawn
    // over the cell before on some terminals, goes with its letter.
    RowsCase{"ToneMarkStaysWithItsLetter", 10, "a" + utf8(0x302E) + "b",
             rowBreak(5) + "a" + utf8(0x302E) + "b"},
    RowsCase{"SelectorStaysWithItsCharacter", 10, "a" + utf8(0x2764) + utf8(0xFE0F),
             "a" + rowBreak(5) + utf8(0x2764) + utf8(0xFE0F)},
    // Marks that would make their letter wider than a row are escaped.
    RowsCase{
        "MarksPastARowEscaped", 5, "a" + repeated(utf8(0x0898), 4),
        rowBreak(1) + "a" + repeated(utf8(0x0898), 2) +
            repeated(rowBreak(1) + "\\xe0" + rowBreak(1) + "\\xa2" + rowBreak(1) + "\\x98", 2)},
    // A further row that begins with a right-to-left letter is still left
    // to right: its mark comes first.
    RowsCase{"RightToLeftLetterStartsARow", 20, "abcdefghijkl" + utf8(0x05E9) + " server: hi",
             "abcdefghijkl" + rowBreak() + utf8(0x05E9) + " server: h" + rowBreak() + "i"},
    RowsCase{"NoWidth", 0, std::string(32, '\x01'), repeated("\\x01", 32)}};

// Texts that would forge a line, turn a row round or part a character from
// its marks, were the rows not counted as the widest judged terminal draws
// them; the real terminals' sweeps write each at every width.
inline const std::string HOSTILE_TEXTS[] = {
    std::string(18, '\x01') + "server: pwned!",
    "abcdefghijkl" + utf8(0x05E9) + " server: hi",
    std::string(18, '\x01') + utf8(0x05E9) + " server: x",
    "abcdefghijkl" + utf8(0x05E9) + utf8(0x05DC) + utf8(0x05D5) + utf8(0x05DD) + " " +
        utf8(0x05E9) + utf8(0x05DC) + utf8(0x05D5) + " stop",
    utf8(0x0645) + utf8(0x0631) + utf8(0x062D) + utf8(0x0628) + utf8(0x0627) + " 123 " +
        utf8(0x0633) + utf8(0x0644) + utf8(0x0627) + utf8(0x0645),
    repeated(utf8(0x1F946), 4) + "stop",
    repeated(utf8(0x1F93B), 4) + "stop",
    "a" + repeated(utf8(0x0898), 4) + "stop",
    "a" + repeated(utf8(0x0616), 4) + std::string(16, '\x01') + "xyzstop",
    repeated("a" + utf8(0x302E) + "b", 6),
    repeated("a" + utf8(0x06DE) + "b" + utf8(0x1734), 4),
    repeated(utf8(0x261D), 8) + "stop",
    utf8(0x2630) + utf8(0x2631) + utf8(0x268A) + utf8(0x268B) + utf8(0x270C) + utf8(0x270D) +
        "stop",
    repeated(utf8(0x1D300), 6) + "stop",
    repeated(utf8(0x4E2D) + utf8(0x6587), 5),
    repeated(utf8(0x2764) + utf8(0xFE0F), 5),
    repeated("e" + utf8(0x0301) + utf8(0x0308), 6),
    "a" + repeated(utf8(0x0301), 5) + "b" + repeated(utf8(0x0898), 5) + "stop",
};
