// What real terminals draw of the programs' lines, judged by two of them:
// tmux, whose screen `capture-pane` reads back, with the widths of this
// system's C library, and GNU screen, whose `hardcopy` writes a cell a byte
// (the low byte of its character; a wide one's second cell 0xFF; a
// character with marks on it a number of its own). Every character the view
// shows is drawn in no more columns than the view counts for it; a line
// broken into rows, at every width from 5 to 200 columns, leaves no row but
// the first beginning with the text, parts no character from its marks, and
// has each row left to right by Unicode's paragraph rule (its first strong
// character, by Bidi_Class, is L), for the server and the client. tmux's
// tests skip without tmux; screen's, which runs in a tmux window of the
// width it is given, without screen and tmux, and fail for it under CI.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"
#include "unicode_data.h"
#include "visible_text.h"
#include "visible_text_cases.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <locale.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// A terminal the rows are judged by, on a socket in a scratch folder, so
// that what it runs runs in the test's network; in the C library's UTF-8
// locale.
class Judge {
public:
    Judge() { writeFile(folder_.path("tmux.conf"), "set -g history-limit 200000\n"); }
    virtual ~Judge() { (void)runTmux({"kill-server"}); }
    Judge(const Judge&) = delete;
    Judge& operator=(const Judge&) = delete;

    // Starts a window of that many columns running the shell command.
    virtual void start(int width, const std::string& command) = 0;
    // Every row the window holds, its history first, each ended by a line
    // feed, as the terminal reads it back.
    virtual std::string rows() const = 0;
    // The columns a character took, written after an "a" over "xyzw" and
    // followed by a "Q", as the rest of its row reads back: -1 where that
    // cannot be read.
    virtual int columnsDrawn(const std::string& rest, const std::string& character) const = 0;
    // Whether a further row, as the terminal reads it back, is the row the
    // view wrote: exactly, where the terminal reads back what it was given;
    // else its indent and the LEFT-TO-RIGHT MARK on its last space.
    virtual bool isTheRow(const std::string& shown, const std::string& written,
                          std::size_t indent) const = 0;

    // Waits, a bounded time, until the window shows the text.
    bool waitFor(const std::string& text) const
    {
        for (int tries = 0; tries < 200; ++tries) {
            if (rows().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string path(const std::string& name) const { return folder_.path(name); }

protected:
    Command tmux(std::vector<std::string> words) const
    {
        std::vector<std::string> command = {
            "env", "LC_ALL=C.UTF-8",       "tmux", "-u",
            "-S",  folder_.path("socket"), "-f",   folder_.path("tmux.conf")};
        command.insert(command.end(), words.begin(), words.end());
        return Command(command);
    }
    int runTmux(std::vector<std::string> words) const
    {
        return ProgramRun(tmux(std::move(words))).exitCode(10s);
    }
    void startTmux(int width, const std::string& command) const
    {
        ASSERT_EQ(runTmux({"new-session", "-d", "-x", std::to_string(width), "-y", "10", command}),
                  0);
    }

private:
    ScratchFolder folder_;
};

class TmuxJudge : public Judge {
public:
    void start(int width, const std::string& command) override { startTmux(width, command); }
    std::string rows() const override
    {
        ProgramRun capture(tmux({"capture-pane", "-p", "-S", "-", "-E", "-"}));
        return capture.exitCode() == 0 ? capture.output() : "";
    }
    int columnsDrawn(const std::string& rest, const std::string& character) const override
    {
        const std::string drawn = "a" + character + "Q";
        return rest == drawn + "zw" ? 0 : rest == drawn + "w" ? 1 : rest == drawn ? 2 : -1;
    }
    bool isTheRow(const std::string& shown, const std::string& written,
                  std::size_t /*indent*/) const override
    {
        return shown == written;
    }
};

class ScreenJudge : public Judge {
public:
    ScreenJudge()
    {
        writeFile(path("screenrc"),
                  "defscrollback 200000\ndefutf8 on\nstartup_message off\nhardstatus off\n");
        std::string spent;
        for (char letter = 'a'; letter <= 'l'; ++letter) {
            spent += std::string(1, letter) + utf8(0x0301) + "\r";
        }
        writeFile(path("spent"), spent + "\n");
    }
    ~ScreenJudge() override { (void)ProgramRun(screen({"-X", "quit"})).exitCode(10s); }
    ScreenJudge(const ScreenJudge&) = delete;
    ScreenJudge& operator=(const ScreenJudge&) = delete;

    // In a tmux window of that width, which screen's window then has. The
    // cells of a character with marks on it are numbered from 0 in order,
    // the number's low byte the cell's byte in a hardcopy: the first twelve
    // (to 11, past the line feed's 10) are spent, each over the one before
    // on a row of their own, which rows() leaves out, so that no row read
    // back holds a line feed in a cell.
    void start(int width, const std::string& command) override
    {
        std::string line;
        for (const std::string& word :
             screen({"sh", "-c", "cat " + path("spent") + "; " + command}).words) {
            line += "'" + word + "' ";
        }
        startTmux(width, line);
    }
    std::string rows() const override
    {
        (void)std::remove(path("hardcopy").c_str());
        if (ProgramRun(screen({"-X", "hardcopy", "-h", path("hardcopy")})).exitCode(10s) != 0) {
            return "";
        }
        // Written by the session, after the command returns.
        for (int tries = 0; tries < 100 && !fileExists(path("hardcopy")); ++tries) {
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(20ms);
        const std::string rows = fileExists(path("hardcopy")) ? readFile(path("hardcopy")) : "";
        return rows.substr(std::min(rows.size(), rows.find('\n') + 1));
    }
    int columnsDrawn(const std::string& rest, const std::string& /*character*/) const override
    {
        if (rest.size() != 4) {
            return -1;
        }
        return rest.substr(1) == "Qzw"                                         ? 0
               : rest.substr(2) == "Qw"                                        ? 1
               : static_cast<unsigned char>(rest[2]) == 0xFF && rest[3] == 'Q' ? 2
                                                                               : -1;
    }
    bool isTheRow(const std::string& shown, const std::string& written,
                  std::size_t indent) const override
    {
        // The mark on the indent's last space makes a cell of its own number.
        return shown.size() >= indent &&
               shown.substr(0, indent - 1) == std::string(indent - 1, ' ') &&
               written.substr(0, indent - 1) == shown.substr(0, indent - 1);
    }

private:
    // The id that the map names outside, where this process is root of a
    // user namespace of its own (the tests' network, for a user); empty
    // outside one.
    static std::string idOutside(const char* map)
    {
        std::ifstream in(map);
        unsigned long inside = 0;
        unsigned long outside = 0;
        unsigned long count = 0;
        if (!(in >> inside >> outside >> count) || count == 4294967295UL || outside == 0) {
            return "";
        }
        return std::to_string(outside);
    }
    Command screen(std::vector<std::string> words) const
    {
        std::vector<std::string> command = {"env", "LC_ALL=C.UTF-8",
                                            "SCREENDIR=" + path("screens")};
        // Run as root, screen gives its terminal to the group tty, which a
        // user's namespace does not map, and ends: there it runs as the user
        // it is outside.
        const std::string user = idOutside("/proc/self/uid_map");
        const std::string group = idOutside("/proc/self/gid_map");
        if (!user.empty() && !group.empty()) {
            command.insert(command.end(),
                           {"unshare", "--map-user=" + user, "--map-group=" + group});
        }
        command.insert(command.end(), {"screen", "-c", path("screenrc"), "-U", "-S", "judged"});
        command.insert(command.end(), words.begin(), words.end());
        return Command(command);
    }
    static bool fileExists(const std::string& file)
    {
        std::FILE* opened = std::fopen(file.c_str(), "r");
        if (opened != nullptr) {
            (void)std::fclose(opened);
        }
        return opened != nullptr;
    }
};

enum class JudgeName : std::uint8_t { Tmux, Screen };

// Skips where the machine lacks the judge; under CI, where it must have it,
// fails instead.
#define REQUIRE_JUDGE(name)                                                                        \
    do {                                                                                           \
        if (const auto why = judgeMissing(name)) {                                                 \
            if (const char* ci = std::getenv("CI"); ci != nullptr && std::string(ci) == "true") {  \
                FAIL() << *why << " (CI=true: a judge's skip fails)";                              \
            }                                                                                      \
            GTEST_SKIP() << *why;                                                                  \
        }                                                                                          \
    } while (false)

std::optional<std::string> judgeMissing(JudgeName name)
{
    if (auto why = unmet(Need::Tmux)) {
        return why;
    }
    if (name == JudgeName::Screen &&
        ProgramRun(Command{"sh", "-c", "command -v screen"}).exitCode(10s) != 0) {
        return std::string("needs GNU screen (Debian: screen)");
    }
    return std::nullopt;
}

std::unique_ptr<Judge> judge(JudgeName name)
{
    if (name == JudgeName::Tmux) {
        return std::make_unique<TmuxJudge>();
    }
    return std::make_unique<ScreenJudge>();
}

struct JudgeCase {
    const char* name;
    JudgeName judge;
};

const auto JUDGES =
    testing::Values(JudgeCase{"Tmux", JudgeName::Tmux}, JudgeCase{"Screen", JudgeName::Screen});

// Unicode's data, for the paragraph rule and the marks, read once.
const UnicodeData* unicodeData()
{
    static const std::unique_ptr<UnicodeData> loaded = [] {
        auto data = std::make_unique<UnicodeData>();
        std::string failure;
        return readUnicodeData(UNICODE_DATA_FOLDER, *data, failure) ? std::move(data) : nullptr;
    }();
    return loaded.get();
}

// The code points of a row written in UTF-8, up to the first that is not.
std::vector<char32_t> codePoints(const std::string& row)
{
    std::vector<char32_t> codes;
    std::mbstate_t state{};
    const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (locale == nullptr) {
        return codes;
    }
    const locale_t before = uselocale(locale);
    std::size_t at = 0;
    while (at < row.size()) {
        wchar_t code = 0;
        const std::size_t size = std::mbrtowc(&code, row.data() + at, row.size() - at, &state);
        if (size == 0 || size > row.size() - at) {
            break;
        }
        codes.push_back(static_cast<char32_t>(code));
        at += size;
    }
    (void)uselocale(before);
    freelocale(locale);
    return codes;
}

// What is wrong with the rows of one line, by Unicode's rules: the first
// strong character of every row (R and AL are right to left), where it has
// one, must be L, and no row but the first may begin, after its indent, with
// a mark.
std::string wrongByUnicode(const std::vector<std::string>& rows)
{
    const UnicodeData& data = *unicodeData();
    std::string wrong;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const auto codes = codePoints(rows[row]);
        char strong = 0;
        for (const char32_t code : codes) {
            if (code < CODE_POINTS && data.strongDirection[code] != 0) {
                strong = data.strongDirection[code];
                break;
            }
        }
        // A row with no strong character is left to right too (rule P3).
        if (strong == 'R') {
            wrong += "row " + std::to_string(row) + " \"" + rows[row] + "\" is not left to right\n";
        }
        std::size_t first = 0;
        while (first < codes.size() && (codes[first] == ' ' || codes[first] == 0x200E)) {
            ++first;
        }
        if (row > 0 && first < codes.size() && codes[first] < CODE_POINTS &&
            data.categoryClass(codes[first]) == 'M') {
            wrong += "row " + std::to_string(row) + " \"" + rows[row] + "\" begins with a mark\n";
        }
    }
    return wrong;
}

std::string hexName(char32_t code)
{
    char name[16];
    (void)std::snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(code));
    return name;
}

class RealTerminal : public testing::TestWithParam<JudgeCase> {};

// Each character on a row of its own after a label, written after an "a"
// over "xyzw", and a "Q" after it: where the "Q" stands shows how many
// columns the terminal drew it in.
TEST_P(RealTerminal, DrawsEveryCharacterTheViewShowsInTheColumnsItCounts)
{
    REQUIRE_JUDGE(GetParam().judge);
    std::string written;
    std::vector<char32_t> codes;
    for (char32_t code = 0x20; code <= 0x10FFFF; ++code) {
        if (characterKind(code) == CharacterKind::Escaped ||
            characterKind(code) == CharacterKind::Selector) {
            continue;
        }
        char label[16];
        (void)std::snprintf(label, sizeof label, "%06lx ", static_cast<unsigned long>(code));
        written += label + std::string("xyzw\r\x1b[7Ca") + utf8(code) + "Q\n";
        codes.push_back(code);
    }
    const auto terminal = judge(GetParam().judge);
    writeFile(terminal->path("characters"), written);
    terminal->start(20, "cat " + terminal->path("characters") + "; echo END; sleep 60");
    ASSERT_TRUE(terminal->waitFor("\nEND\n"));
    // A row of the label and its rest; a line feed in screen's cells (the
    // low byte of U+xx0A) joins the next one.
    std::vector<std::string> rows;
    for (const std::string& row : linesOf(terminal->rows())) {
        const bool labelled =
            row.size() >= 7 && row[6] == ' ' && row.find_first_not_of("0123456789abcdef") == 6;
        if (!labelled && !rows.empty() && row != "END") {
            rows.back() += "\n" + row;
        } else {
            rows.push_back(row);
        }
    }
    ASSERT_GT(rows.size(), codes.size());
    std::string wrong;
    int count = 0;
    for (std::size_t index = 0; index < codes.size(); ++index) {
        const char32_t code = codes[index];
        const int columns = characterColumns(code);
        const int drawn =
            rows[index].size() < 7 ? -1 : terminal->columnsDrawn(rows[index].substr(7), utf8(code));
        // A character in one column at least, a mark (and a spacing mark,
        // which may join its letter) on its letter, never more than the
        // view counts.
        const int fewest = characterKind(code) == CharacterKind::Shown ? 1 : 0;
        char label[16];
        (void)std::snprintf(label, sizeof label, "%06lx ", static_cast<unsigned long>(code));
        if (rows[index].starts_with(label) && drawn >= fewest && drawn <= columns) {
            continue;
        }
        if (++count <= 20) {
            wrong += hexName(code) + ": \"" + rows[index] + "\", " + std::to_string(drawn) +
                     " columns, not " + std::to_string(fewest) + " to " + std::to_string(columns) +
                     "\n";
        }
    }
    EXPECT_EQ(wrong, "") << count << " characters not drawn as the view counts them";
}

// The rows the view writes for the text, the first after the prefix.
std::vector<std::string> viewRows(const std::string& prefix, const std::string& text,
                                  std::size_t width)
{
    const VisibleText visible;
    std::string out(visibleRowsSize(text.size(), prefix.size()), '\0');
    out.resize(visible.fill(text.data(), text.size(), {width, prefix.size()}, out.data()));
    return linesOf(prefix + out + "\n");
}

// The indent of a further row, as the view's page gives it: the prefix's 8
// columns, or on a terminal narrower than the prefix, the mark's column and
// an escape, the width less the mark and the escape, one space at least.
std::size_t indentAt(std::size_t width)
{
    return width < 13 ? std::max<std::size_t>(1, width - 5) : 8;
}

// Whether a row the terminal reads back holds the prefix, which it reads back
// exactly: the first, and where the prefix is wider than the terminal, the
// rows the terminal wraps it into; screen reads back only the rows of the
// prefix alone.
bool holdsThePrefix(std::size_t row, std::size_t width, JudgeName judge)
{
    if (width < 8) {
        return row <= 8 / width;
    }
    return row == 0 && judge == JudgeName::Tmux;
}

// The rows as a terminal reads them back: without the spaces they end with,
// and a prefix wider than the terminal, alone on the view's first row, in
// the rows the terminal wraps it into.
std::vector<std::string> readBack(const std::vector<std::string>& rows, std::size_t width)
{
    std::vector<std::string> back;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        std::string rest = rows[row];
        while (row == 0 && width < 8 && rest.size() > width) {
            const std::string part = rest.substr(0, width);
            back.push_back(part.substr(0, part.find_last_not_of(' ') + 1));
            rest = rest.substr(width);
        }
        back.push_back(rest.substr(0, rest.find_last_not_of(' ') + 1));
    }
    return back;
}

struct WidthsCase {
    const char* name;
    JudgeName judge;
    int first;
    int last;
};

class RealTerminalAtWidths : public testing::TestWithParam<WidthsCase> {};

// Every hostile text, at each width, written as the programs write it; the
// terminal's rows read back are the view's rows, and those are right by
// Unicode's rules.
TEST_P(RealTerminalAtWidths, KeepsEveryRowOfEveryLineAsTheViewWroteIt)
{
    REQUIRE_JUDGE(GetParam().judge);
    ASSERT_NE(unicodeData(), nullptr) << "Unicode's data files are not installed (Debian: "
                                         "unicode-data)";
    for (int width = GetParam().first; width <= GetParam().last; ++width) {
        const std::size_t columns = static_cast<std::size_t>(width);
        const std::size_t indent = indentAt(columns);
        std::string written;
        std::vector<std::vector<std::string>> lines;
        for (const std::string& text : HOSTILE_TEXTS) {
            const auto rows = viewRows("server: ", text, columns);
            EXPECT_EQ(wrongByUnicode(rows), "") << width << " columns";
            for (const std::string& row : rows) {
                written += row + "\n";
            }
            lines.push_back(readBack(rows, columns));
        }
        const auto terminal = judge(GetParam().judge);
        writeFile(terminal->path("lines"), written);
        terminal->start(width, "cat " + terminal->path("lines") + "; echo END; sleep 60");
        ASSERT_TRUE(terminal->waitFor("\nEND\n")) << width << " columns";
        const auto shown = linesOf(terminal->rows());
        std::size_t at = 0;
        for (const auto& line : lines) {
            for (std::size_t row = 0; row < line.size() && at < shown.size(); ++row, ++at) {
                const bool right = holdsThePrefix(row, columns, GetParam().judge)
                                       ? shown[at] == line[row]
                                   : row == 0 ? true
                                              : terminal->isTheRow(shown[at], line[row], indent);
                EXPECT_TRUE(right) << width << " columns, row " << row << ": \"" << shown[at]
                                   << "\", written \"" << line[row] << "\"";
            }
            if (GetParam().judge == JudgeName::Tmux) {
                EXPECT_EQ(wrongByUnicode(std::vector<std::string>(
                              shown.begin() + static_cast<std::ptrdiff_t>(at - line.size()),
                              shown.begin() + static_cast<std::ptrdiff_t>(at))),
                          "")
                    << width << " columns, as tmux shows it";
            }
        }
        // Not a row more: the terminal wrapped none itself.
        ASSERT_LT(at, shown.size());
        EXPECT_EQ(shown[at], "END") << width << " columns";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, RealTerminalAtWidths,
    testing::Values(WidthsCase{"TmuxFiveToThirty", JudgeName::Tmux, 5, 30},
                    WidthsCase{"TmuxThirtyOneToEighty", JudgeName::Tmux, 31, 80},
                    WidthsCase{"TmuxEightyOneToTwoHundred", JudgeName::Tmux, 81, 200},
                    WidthsCase{"ScreenFiveToThirty", JudgeName::Screen, 5, 30},
                    WidthsCase{"ScreenThirtyOneToEighty", JudgeName::Screen, 31, 80},
                    WidthsCase{"ScreenEightyOneToHundredForty", JudgeName::Screen, 81, 140},
                    WidthsCase{"ScreenHundredFortyOneToTwoHundred", JudgeName::Screen, 141, 200}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Judges, RealTerminal, JUDGES, CaseName());

// The datagrams that forge a line, or turn a row round, on a terminal of a
// width, as the programs themselves write them.
struct ForgedCase {
    const char* name;
    JudgeName judge;
    int width;
    std::string text;
};

class RealTerminalRunning : public testing::TestWithParam<ForgedCase> {};

// The program's own rows read back from the terminal, after it wrote the
// line for the text; the client's "stop" after them.
void expectTheViewsRows(const Judge& terminal, const std::string& prefix, const ForgedCase& forged,
                        bool thenStop)
{
    const auto width = static_cast<std::size_t>(forged.width);
    const auto written = viewRows(prefix, forged.text.substr(0, 32), width);
    const std::size_t indent = indentAt(width);
    EXPECT_EQ(wrongByUnicode(written), "");
    const auto line = readBack(written, width);
    const auto shown = linesOf(terminal.rows());
    ASSERT_GT(shown.size(), line.size());
    for (std::size_t row = 0; row < line.size(); ++row) {
        const bool right = holdsThePrefix(row, width, forged.judge) ? shown[row] == line[row]
                           : row == 0                               ? true
                                      : terminal.isTheRow(shown[row], line[row], indent);
        EXPECT_TRUE(right) << "row " << row << ": \"" << shown[row] << "\", written \"" << line[row]
                           << "\"";
    }
    if (thenStop) {
        EXPECT_EQ(shown[line.size()], "stop");
    }
}

TEST_P(RealTerminalRunning, ShowsTheServersLineInTheViewsRows)
{
    REQUIRE_JUDGE(GetParam().judge);
    const auto terminal = judge(GetParam().judge);
    terminal->start(GetParam().width, "echo $$ > " + terminal->path("pid") + "; exec " +
                                          std::string(programs::server));
    pid_t pid = 0;
    for (int tries = 0; tries < 100 && pid == 0; ++tries) {
        std::this_thread::sleep_for(20ms);
        pid = static_cast<pid_t>(
            std::strtol(("0" + readFile(terminal->path("pid"))).c_str(), nullptr, 10));
    }
    ASSERT_TRUE(pid > 0 && waitUntilPollingSocket(pid, 10s));
    const UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(GetParam().text, "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    ASSERT_TRUE(terminal->waitFor("server: "));
    std::this_thread::sleep_for(200ms);
    expectTheViewsRows(*terminal, "server: ", GetParam(), false);
}

TEST_P(RealTerminalRunning, ShowsTheClientsReplyInTheViewsRows)
{
    REQUIRE_JUDGE(GetParam().judge);
    const UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    const auto terminal = judge(GetParam().judge);
    terminal->start(GetParam().width, std::string(programs::client) + "; echo stop; sleep 60");
    EXPECT_EQ(answerRequests(server, 1, GetParam().text).size(), 1U);
    ASSERT_TRUE(terminal->waitFor("\nstop\n"));
    expectTheViewsRows(*terminal, "client: ", GetParam(), true);
}

const std::string FORGED_AT_EIGHTY = std::string(18, '\x01') + "server: pwned!";
const std::string FORGED_AT_A_HUNDRED = std::string(23, '\x01') + "server: pwned!";
const std::string TURNED_AT_TWENTY = "abcdefghijkl" + utf8(0x05E9) + " server: hi";
const std::string TURNED_AT_EIGHTY = std::string(18, '\x01') + utf8(0x05E9) + " server: x";
const std::string WIDER_THAN_COUNTED = repeated(utf8(0x1F946), 4) + "stop";

INSTANTIATE_TEST_SUITE_P(
    Forged, RealTerminalRunning,
    testing::Values(ForgedCase{"TmuxEighty", JudgeName::Tmux, 80, FORGED_AT_EIGHTY},
                    ForgedCase{"TmuxAHundred", JudgeName::Tmux, 100, FORGED_AT_A_HUNDRED},
                    ForgedCase{"TmuxTurnedAtTwenty", JudgeName::Tmux, 20, TURNED_AT_TWENTY},
                    ForgedCase{"TmuxTurnedAtEighty", JudgeName::Tmux, 80, TURNED_AT_EIGHTY},
                    ForgedCase{"TmuxWiderAtSixteen", JudgeName::Tmux, 16, WIDER_THAN_COUNTED},
                    ForgedCase{"ScreenEighty", JudgeName::Screen, 80, FORGED_AT_EIGHTY},
                    ForgedCase{"ScreenTurnedAtTwenty", JudgeName::Screen, 20, TURNED_AT_TWENTY},
                    ForgedCase{"ScreenWiderAtSixteen", JudgeName::Screen, 16, WIDER_THAN_COUNTED}),
    CaseName());

}  // namespace
