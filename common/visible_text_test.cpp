#include "visible_text.h"

#include <string>

#include <gtest/gtest.h>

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

class VisibleText : public testing::TestWithParam<TextCase> {};

TEST_P(VisibleText, ShowsEveryByte)
{
    const std::string& text = GetParam().text;
    std::string out(text.size() * VISIBLE_BYTE_SIZE, '\0');
    out.resize(fillVisibleText(text.data(), text.size(), out.data()));
    EXPECT_EQ(out, GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleText,
    testing::Values(
        TextCase{"Plain", "hello, world ~!", "hello, world ~!"}, TextCase{"Empty", "", ""},
        TextCase{"LineFeed", "innocent\nserver: FORGED", "innocent\\x0aserver: FORGED"},
        TextCase{"EscapeSequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        TextCase{"Backslash", "a\\x0a", "a\\\\x0a"},
        TextCase{"ControlsAtTheEdges", std::string("\x01\x1f\x20\x7e\x7f", 5), "\\x01\\x1f ~\\x7f"},
        TextCase{"ProbeRecord", "\n\n\n\n\n\n\n\n\n\n\n\n\x01",
                 "\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x0a\\x01"},
        TextCase{"TwoByteCharacter", "caf\xc3\xa9", "caf\xc3\xa9"},
        TextCase{"FirstPrintableAfterC1", "\xc2\xa0", "\xc2\xa0"},
        TextCase{"C1Control", "\xc2\x85\xc2\x9f", "\\xc2\\x85\\xc2\\x9f"},
        TextCase{"ThreeByteCharacter", "\xe4\xb8\xad", "\xe4\xb8\xad"},
        TextCase{"FourByteCharacter", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        TextCase{"HighestCodePoint", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
        TextCase{"PastTheHighestCodePoint", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        TextCase{"LoneContinuation", "\x80", "\\x80"},
        TextCase{"ByteNeverInUtf8", "\xff\xfe\xc0\xc1\xf5", "\\xff\\xfe\\xc0\\xc1\\xf5"},
        TextCase{"OverlongSlash", "\xc0\xaf", "\\xc0\\xaf"},
        TextCase{"OverlongThreeBytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        TextCase{"OverlongFourBytes", "\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
        TextCase{"Surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        TextCase{"LastBeforeSurrogates", "\xed\x9f\xbf", "\xed\x9f\xbf"},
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

}  // namespace
