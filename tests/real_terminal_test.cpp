// What a real terminal draws of the programs' lines: tmux, whose screen
// `capture-pane` reads back, with the widths of this system's C library.
// Every character the view shows is drawn, in no more columns than the view
// counts for it, and a line broken into rows leaves no row but the first
// beginning with the text, for the server and the client. Skipped, saying
// so, without tmux.
#include "harness.h"
#include "harness/expected.h"
#include "programs.h"
#include "visible_text.h"
#include "visible_text_cases.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace harness;
using namespace std::chrono_literals;

namespace {

using expected::SERVER_PORT;

// A tmux server of the test's own, on a socket in a scratch folder, so that
// its panes run in the test's network; in the C library's UTF-8 locale.
class Tmux {
public:
    Tmux() { writeFile(folder_.path("tmux.conf"), "set -g history-limit 200000\n"); }
    ~Tmux() { (void)run({"kill-server"}); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Starts a pane of that many columns running the shell command.
    void start(int width, const std::string& command)
    {
        ASSERT_EQ(run({"new-session", "-d", "-x", std::to_string(width), "-y", "10", command}), 0);
    }
    // Every row the pane holds, its history first, each ended by a line feed.
    std::string rows() const
    {
        ProgramRun capture(tmux({"capture-pane", "-p", "-S", "-", "-E", "-"}));
        return capture.exitCode() == 0 ? capture.output() : "";
    }
    // The process the pane runs.
    pid_t panePid() const
    {
        ProgramRun display(tmux({"display-message", "-p", "#{pane_pid}"}));
        return display.exitCode() == 0 ? static_cast<pid_t>(std::stol("0" + display.output())) : 0;
    }
    // Waits, a bounded time, until the pane shows the text.
    bool waitFor(const std::string& text) const
    {
        for (int tries = 0; tries < 100; ++tries) {
            if (rows().find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::string path(const std::string& name) const { return folder_.path(name); }

private:
    Command tmux(std::vector<std::string> words) const
    {
        std::vector<std::string> command = {
            "env", "LC_ALL=C.UTF-8",       "tmux", "-u",
            "-S",  folder_.path("socket"), "-f",   folder_.path("tmux.conf")};
        command.insert(command.end(), words.begin(), words.end());
        return Command(command);
    }
    int run(std::vector<std::string> words) const
    {
        return ProgramRun(tmux(std::move(words))).exitCode(10s);
    }

    ScratchFolder folder_;
};

// Each character on a row of its own, written over "xyz" from the row's
// start: tmux's row then shows how many columns it drew it in, "xyz" left as
// it was when it drew nothing. A mark, and a spacing mark, on an "a".
TEST(RealTerminal, DrawsEveryCharacterTheViewShowsInTheColumnsItCounts)
{
    REQUIRE(Need::Tmux);
    std::string written;
    std::vector<char32_t> codes;
    for (char32_t code = 0x20; code <= 0x10FFFF; ++code) {
        if (characterKind(code) == CharacterKind::Escaped ||
            characterKind(code) == CharacterKind::Selector) {
            continue;
        }
        const bool onALetter = characterKind(code) != CharacterKind::Shown;
        written += "xyz\r" + std::string(onALetter ? "a" : "") + utf8(code) + "\n";
        codes.push_back(code);
    }
    Tmux tmux;
    writeFile(tmux.path("characters"), written);
    tmux.start(20, "cat " + tmux.path("characters") + "; echo END; sleep 60");
    ASSERT_TRUE(tmux.waitFor("\nEND\n"));
    const auto rows = linesOf(tmux.rows());
    ASSERT_GT(rows.size(), codes.size());
    std::string wrong;
    int count = 0;
    for (std::size_t index = 0; index < codes.size(); ++index) {
        const char32_t code = codes[index];
        const std::string character = utf8(code);
        const int columns = characterColumns(code);
        // Drawn over "xyz" after the lead, in `width` columns.
        const bool onALetter = characterKind(code) != CharacterKind::Shown;
        const auto drawnIn = [&](int width) {
            const std::size_t covered = static_cast<std::size_t>(width) + (onALetter ? 1U : 0U);
            return (onALetter ? "a" : "") + character + std::string("xyz").substr(covered);
        };
        // A character in one column at least (a spacing mark may join its
        // letter), a mark on its letter, never more than the view counts.
        std::string drawn = drawnIn(columns);
        for (int width = characterKind(code) == CharacterKind::Shown ? 1 : 0; width < columns;
             ++width) {
            drawn = rows[index] == drawnIn(width) ? rows[index] : drawn;
        }
        if (rows[index] != drawn && ++count <= 20) {
            char name[16];
            (void)std::snprintf(name, sizeof name, "U+%04lX", static_cast<unsigned long>(code));
            wrong += name + (": \"" + rows[index] + "\", not \"" + drawn + "\"\n");
        }
    }
    EXPECT_EQ(wrong, "") << count << " characters not drawn as the view counts them";
}

// The datagrams that forge a line on a terminal 80 and 100 columns wide.
struct ForgedCase {
    const char* name;
    int width;
    int escapes;  // that fill the row after "server: "
};

class RealTerminalOfAWidth : public testing::TestWithParam<ForgedCase> {};

std::string forged(int escapes)
{
    return std::string(static_cast<std::size_t>(escapes), '\x01') + "server: pwned!";
}

// The rows as a person reads them: the first and the indented rest.
std::string shownRows(const char* program, int escapes)
{
    std::string first = std::string(program) + ": ";
    for (int index = 0; index < escapes; ++index) {
        first += "\\x01";
    }
    return first + "\n" + std::string(8, ' ') +
           std::string("server: pwned!").substr(0, 32 - static_cast<std::size_t>(escapes)) + "\n";
}

TEST_P(RealTerminalOfAWidth, ShowsTheServersForgedLineAsOneLine)
{
    REQUIRE(Need::Tmux);
    Tmux tmux;
    tmux.start(GetParam().width, std::string("exec ") + programs::server);
    ASSERT_TRUE(waitUntilPollingSocket(tmux.panePid(), 10s));
    UdpSocket client(AF_INET, "127.0.0.1");
    ASSERT_TRUE(client.sendTo(forged(GetParam().escapes), "127.0.0.1", SERVER_PORT));
    expectOneReply(client);
    ASSERT_TRUE(tmux.waitFor("        server: p"));
    EXPECT_EQ(tmux.rows().substr(0, shownRows("server", GetParam().escapes).size()),
              shownRows("server", GetParam().escapes));
}

TEST_P(RealTerminalOfAWidth, ShowsTheClientsForgedReplyAsOneLine)
{
    REQUIRE(Need::Tmux);
    UdpSocket server(AF_INET, "127.0.0.1", SERVER_PORT);
    Tmux tmux;
    tmux.start(GetParam().width, std::string(programs::client) + "; sleep 60");
    EXPECT_EQ(answerRequests(server, 1, forged(GetParam().escapes)).size(), 1U);
    ASSERT_TRUE(tmux.waitFor("stop"));
    EXPECT_EQ(tmux.rows().substr(0, shownRows("client", GetParam().escapes).size() + 5),
              shownRows("client", GetParam().escapes) + "stop\n");
}

INSTANTIATE_TEST_SUITE_P(Widths, RealTerminalOfAWidth,
                         testing::Values(ForgedCase{"Eighty", 80, 18},
                                         ForgedCase{"AHundred", 100, 23}),
                         CaseName());

}  // namespace
