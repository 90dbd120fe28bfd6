/*
 * Renders strings through VisibleText and compares the result, byte for byte, with expected text.
 * Most tests take their rows from lists of cases, each list run as a suite of its own; the last
 * two work on the calling thread's locale instead. The one-row tests go through shownBy, while the
 * row-breaking test calls fill with a width and a prefix. Each test makes its own VisibleText, so
 * no test depends on another.
 */
#include "visible_text.h"
#include "visible_text_cases.h"

#include <string>

#include <gtest/gtest.h>
#include <locale.h>

namespace {

std::string shownBy(const VisibleText& visible, const std::string& text)
{
    // Room for the worst case, every byte escaped: 0x01 becomes the four characters \x01. fill
    // returns the length it used, and the string is cut to that.
    std::string out(text.size() * VISIBLE_BYTE_SIZE, '\0');
    out.resize(visible.fill(text.data(), text.size(), out.data()));
    return out;
}

// Each case named after its row.
const auto caseName = [](const auto& info) { return std::string(info.param.name); };

class VisibleTextOf : public testing::TestWithParam<TextCase> {};

TEST_P(VisibleTextOf, ShowsEveryByte)
{
    const VisibleText visible;
    EXPECT_EQ(shownBy(visible, GetParam().text), GetParam().shown);
}

// The suite's prefix is part of the test's name, so two lists may use the same case name, but one
// list may not use it twice.
INSTANTIATE_TEST_SUITE_P(Bytes, VisibleTextOf, testing::ValuesIn(BYTE_CASES), caseName);

INSTANTIATE_TEST_SUITE_P(Scripts, VisibleTextOf, testing::ValuesIn(SCRIPT_CASES), caseName);

INSTANTIATE_TEST_SUITE_P(Marks, VisibleTextOf, testing::ValuesIn(MARK_CASES), caseName);

INSTANTIATE_TEST_SUITE_P(Selectors, VisibleTextOf, testing::ValuesIn(SELECTOR_CASES), caseName);

INSTANTIATE_TEST_SUITE_P(Spaces, VisibleTextOf, testing::ValuesIn(SPACE_CASES), caseName);

class HiddenCharacter : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenCharacter, EscapedByteByByte)
{
    const VisibleText visible;
    const std::string character = utf8(GetParam().codePoint);
    // U+202E, for one, is the bytes e2 80 ae, so "evil\xe2\x80\xaegnp.exe" is expected, the
    // letters around it unchanged.
    EXPECT_EQ(shownBy(visible, "evil" + character + "gnp.exe"),
              "evil" + escaped(character) + "gnp.exe");
    EXPECT_EQ(shownBy(visible, character), escaped(character));
}

INSTANTIATE_TEST_SUITE_P(Characters, HiddenCharacter, testing::ValuesIn(HIDDEN_CHARACTERS),
                         caseName);

class VisibleRowsOf : public testing::TestWithParam<RowsCase> {};

TEST_P(VisibleRowsOf, BreaksWhereTheTerminalWouldWrap)
{
    const VisibleText visible;
    const std::string& text = GetParam().text;
    // The prefix of 8 columns must be the same here and in fill, as the room is reckoned from it.
    std::string out(visibleRowsSize(text.size(), 8), '\0');
    out.resize(visible.fill(text.data(), text.size(), {GetParam().width, 8}, out.data()));
    EXPECT_EQ(out, GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(Rows, VisibleRowsOf, testing::ValuesIn(ROWS_CASES), caseName);

// The rendering reads no locale and sets none: the thread's stays as it was.
TEST(VisibleText, LeavesTheThreadsLocaleAsItWas)
{
    // A null locale changes nothing: uselocale then only returns the current one.
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    const VisibleText visible;
    EXPECT_EQ(shownBy(visible, "\xc3\xa9"), "\xc3\xa9");
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

// The table is the rendering's own: whatever locale the thread has (C, POSIX
// or C.UTF-8, each tried where the system has it), the same text is shown
// the same way.
TEST(VisibleText, IsTheSameWhateverTheLocale)
{
    const locale_t before = uselocale(static_cast<locale_t>(nullptr));
    const VisibleText visible;
    const std::string text = "caf\xc3\xa9 \xe4\xb8\xad" + utf8(0x202E) + "\\";
    const std::string shown = "caf\xc3\xa9 \xe4\xb8\xad\\xe2\\x80\\xae\\\\";
    EXPECT_EQ(shownBy(visible, text), shown);
    for (const char* name : {"C", "POSIX", "C.UTF-8"}) {
        const locale_t locale = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (locale == nullptr) {
            continue;  // where the system lacks it, nothing to try
        }
        (void)uselocale(locale);
        EXPECT_EQ(shownBy(visible, text), shown) << name;
        // Puts the old locale back and, as uselocale returns the one it replaces, checks that
        // rendering left the thread's locale alone. It must come before freelocale, which may not
        // free a locale still in use.
        EXPECT_EQ(uselocale(before), locale);
        freelocale(locale);
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), before);
}

}  // namespace
