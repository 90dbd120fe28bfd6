// Every line of the programs that README.md, docs/ and the manual pages quote, a
// `server: ...` or `client: ...` line, is one that the tests expect the
// programs to print (expected::MESSAGES), word for word; and the figures of
// the programs' own that the manual pages state are the ones their code holds.
//
// Where the quotations are: in Markdown, code spans (`...`, also over a line
// break) and the lines of indented code blocks; in a manual page, as mandoc
// renders it, the bold and italic runs (of .B, .BI, .RB, ...) and the lines of
// the examples (.EX to .EE); a roman "..." between two bold parts leaves out a
// part of one quotation. Any other `server:` or `client:` of a manual page,
// and a code span left open, is a quotation this test cannot read, and fails.
//
// How a quotation matches a message: it is the message's pattern with each
// {NAME} written as the placeholder's name (in a manual page: the name in
// italics, in small letters) or as a value of its kind, the same value where
// a name stands twice:
//   TEXT      the name REPLY too, or a text the tests exchange: hello,
//             the server's reply, or nothing; or the probe record as a terminal
//             shows it (common/visible_text_test.cpp), where "..." may
//             leave out a part
//   REASON    a system error text, as strerror gives it
//   ADDRESS   a numeric IPv4 or IPv6 address
//   PORT      a port number, 1 to 65535
//   N         a decimal number
//   ARGUMENT  any text without a quote mark
//   PROGRAM   server, client, server_ipv6 or client_ipv6, never a name
//   SERVER    server or server_ipv6, never a name
//   CLIENT    client or client_ipv6, never a name
//   SERVER_PORT  the server's port itself, never a name
// Spaces at the end of a quotation do not count: an example cannot show them.
// A quotation that ends in a system error text but does not name its program
// is a message quoted in part, and fails.
#include "client_ipv4_ipv6.h"
#include "datagram_protocol.h"
#include "failure_limiter.h"
#include "harness/expected.h"
#include "line_output.h"
#include "server_ipv4_ipv6.h"

#include "harness.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

using harness::isErrorText;
using harness::linesOf;
using harness::readFile;

struct Quotation {
    int line;  // where it starts, from 1
    std::string text;
};

// What a document quotes, and what in it could not be read.
struct Quotations {
    std::vector<Quotation> read;
    std::vector<std::string> unreadable;
};

bool quotesAProgram(std::string_view text)
{
    return text.starts_with("server:") || text.starts_with("client:");
}

bool mentionsAProgram(std::string_view text)
{
    return text.find("server:") != std::string_view::npos ||
           text.find("client:") != std::string_view::npos;
}

std::string trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return "";
    }
    return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

Quotations readMarkdown(const std::string& document)
{
    Quotations found;
    const auto lines = linesOf(document);
    std::string paragraph;    // its lines joined by a space, as Markdown joins them
    std::vector<int> lineAt;  // the document's line of each byte of the paragraph
    const auto readParagraph = [&] {
        for (std::size_t open = paragraph.find('`'); open != std::string::npos;) {
            const std::size_t close = paragraph.find('`', open + 1);
            if (close == std::string::npos) {
                found.unreadable.push_back("line " + std::to_string(lineAt[open]) +
                                           ": a code span without its end");
                break;
            }
            found.read.push_back({lineAt[open], paragraph.substr(open + 1, close - open - 1)});
            open = paragraph.find('`', close + 1);
        }
        paragraph.clear();
        lineAt.clear();
    };
    bool inCode = false;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        const std::string& line = lines[index];
        const int number = static_cast<int>(index) + 1;
        if (trimmed(line).empty()) {
            readParagraph();
            inCode = true;  // a block may start on the next line
            continue;
        }
        if (inCode && line.starts_with("    ")) {
            const std::string code = trimmed(line);
            if (quotesAProgram(code)) {
                found.read.push_back({number, code});
            }
            continue;
        }
        inCode = false;
        if (!paragraph.empty()) {
            paragraph += ' ';
            lineAt.push_back(number);
        }
        paragraph += trimmed(line);
        lineAt.resize(paragraph.size(), number);
    }
    readParagraph();
    return found;
}

// A character reference of mandoc's HTML at the text's start, "&...;", as
// the character it stands for, and the reference's length; none for one this
// test does not know (mandoc writes a character beyond ASCII by its number).
std::optional<std::pair<char, std::size_t>> htmlCharacter(std::string_view text)
{
    static constexpr std::pair<std::string_view, char> NAMED[] = {
        {"&quot;", '"'}, {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}};
    for (const auto& [reference, character] : NAMED) {
        if (text.starts_with(reference)) {
            return std::pair{character, reference.size()};
        }
    }
    return std::nullopt;
}

// What a manual page quotes, read in the HTML that mandoc renders it in
// (`mandoc -T html -O fragment`), so that the page's macros, escapes and
// fonts are read as a renderer reads them: the runs of bold (<b>) and italic
// (<i>) text, the lines of the examples (<pre>), and, as what this test
// cannot read, any other `server:` or `client:`. A run goes on across a
// change of font with nothing between, as `.BI` sets a bold word and an
// italic one, and across a roman "..." between two of its parts; italic words
// are placeholders, read in capitals. Spaces and line breaks set one space,
// as the page shows them; a no-break space (`\ `) is a space of its own.
Quotations readRenderedPage(const std::string& html)
{
    constexpr char NO_BREAK_SPACE[] = "&#x00A0;";
    Quotations found;
    int line = 1;
    int bold = 0;
    int italic = 0;
    bool inExample = false;
    std::string example;  // the example's line so far
    std::string run;      // the run so far
    int runLine = 0;
    std::string roman;  // the roman text since the run's last part
    int romanLine = 0;
    const auto endRun = [&] {
        if (!run.empty()) {
            found.read.push_back({runLine, run});
        }
        run.clear();
    };
    const auto endRoman = [&] {
        if (mentionsAProgram(roman)) {
            found.unreadable.push_back("rendered line " + std::to_string(romanLine) + ": " +
                                       trimmed(roman));
        }
        roman.clear();
    };
    const auto endExampleLine = [&] {
        if (quotesAProgram(example)) {
            found.read.push_back({line, example});
        }
        example.clear();
    };
    // One character of text; `breaks` for a space where a line may break.
    const auto add = [&](char character, bool breaks) {
        const bool space = breaks && (character == ' ' || character == '\n');
        if (inExample && character == '\n') {
            endExampleLine();
        } else if (inExample) {
            example += character;
        } else if (bold + italic > 0) {
            if (roman == "..." && !run.empty()) {
                run += "...";
            } else if (!roman.empty()) {
                endRun();
            }
            endRoman();
            if (run.empty() && !space) {
                runLine = line;
            }
            if (!space) {
                run += italic > 0
                           ? static_cast<char>(std::toupper(static_cast<unsigned char>(character)))
                           : character;
            } else if (!run.empty() && !run.ends_with(' ')) {
                run += ' ';
            }
        } else if (!(space && roman.ends_with(' '))) {
            if (roman.empty()) {
                romanLine = line;
            }
            roman += space ? ' ' : character;
        }
        if (character == '\n') {
            ++line;
        }
    };
    for (std::size_t index = 0; index < html.size();) {
        const std::string_view rest = std::string_view(html).substr(index);
        if (rest.starts_with('<')) {
            const std::size_t close = rest.find('>');
            if (close == std::string_view::npos) {
                found.unreadable.push_back("rendered line " + std::to_string(line) +
                                           ": a tag without its end");
                break;
            }
            const std::string_view tag = rest.substr(1, close - 1);
            const std::string_view name = tag.substr(0, tag.find(' '));
            const bool font = name == "b" || name == "i" || name == "/b" || name == "/i";
            if (font && !inExample) {
                int& depth = name.back() == 'b' ? bold : italic;
                depth += name.starts_with('/') ? -1 : 1;
            } else if (!font) {
                // Any other tag ends what was read: a paragraph, a heading,
                // an example.
                endRun();
                endRoman();
                if (inExample) {
                    endExampleLine();
                }
                inExample = name == "pre" || (inExample && name != "/pre");
            }
            line += static_cast<int>(std::count(rest.begin(), rest.begin() + close, '\n'));
            index += close + 1;
        } else if (rest.starts_with(NO_BREAK_SPACE)) {
            add(' ', false);
            index += sizeof NO_BREAK_SPACE - 1;
        } else if (rest.starts_with('&')) {
            // A reference this test does not know stands as it is written:
            // a quotation that holds one is no message.
            const auto character = htmlCharacter(rest);
            add(character ? character->first : '&', true);
            index += character ? character->second : 1;
        } else {
            add(rest[0], true);
            ++index;
        }
    }
    endRun();
    endRoman();
    return found;
}

// The page as mandoc renders it in HTML; none when it could not.
std::optional<std::string> renderedPage(const std::string& page)
{
    harness::ProgramRun run(harness::Command{"mandoc", "-T", "html", "-O", "fragment"},
                            {.input = harness::Stream::text(page)});
    if (run.exitCode(std::chrono::seconds{20}) != 0) {
        return std::nullopt;
    }
    return run.output();
}

bool isNumber(std::string_view text)
{
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(),
                       [](char digit) { return digit >= '0' && digit <= '9'; });
}

bool isAddress(std::string_view text)
{
    const std::string address(text);
    unsigned char bytes[16];
    return inet_pton(AF_INET, address.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, address.c_str(), bytes) == 1;
}

// Whether the text is the whole, or with "..." for a part left out.
bool isShownPartOf(std::string_view whole, std::string_view shown)
{
    const auto gap = shown.find("...");
    if (gap == std::string_view::npos) {
        return shown == whole;
    }
    const std::string_view before = shown.substr(0, gap);
    const std::string_view after = shown.substr(gap + 3);
    return before.size() + after.size() < whole.size() && whole.starts_with(before) &&
           whole.ends_with(after);
}

// Whether the documents' value stands for the placeholder NAME; see the top.
// expected::match judges {SERVER_PORT} itself.
bool standsFor(std::string_view name, std::string_view value)
{
    if (name == "PROGRAM") {
        return value == "server" || value == "client" || value == "server_ipv6" ||
               value == "client_ipv6";
    }
    if (name == "SERVER") {
        return value == "server" || value == "server_ipv6";
    }
    if (name == "CLIENT") {
        return value == "client" || value == "client_ipv6";
    }
    if (value == name) {
        return true;
    }
    if (name == "TEXT") {
        const std::string probeOnATerminal = [] {
            std::string shown;
            for (int feed = 0; feed < 12; ++feed) {
                shown += "\\x0a";
            }
            return shown + "\\x01";
        }();
        return value == "REPLY" || value == "hello" || value == serviceReply || value.empty() ||
               isShownPartOf(probeOnATerminal, value);
    }
    if (name == "ARGUMENT") {
        return value.find('\'') == std::string_view::npos;
    }
    if (name == "REASON") {
        return isErrorText(value);
    }
    if (name == "ADDRESS") {
        return isAddress(value);
    }
    if (name == "PORT") {
        return isNumber(value) && std::stoi(std::string(value)) >= 1 &&
               std::stoi(std::string(value)) <= 65535;
    }
    if (name == "N") {
        return isNumber(value);
    }
    ADD_FAILURE() << "a placeholder this test does not know: {" << name << "}";
    return false;
}

bool isAMessage(const std::string& quotation)
{
    // The space at the end of a line an example cannot show.
    const std::string shown = quotation.substr(0, quotation.find_last_not_of(' ') + 1);
    return std::any_of(std::begin(expected::MESSAGES), std::end(expected::MESSAGES),
                       [&](const expected::Message& message) {
                           return expected::match(message, shown, standsFor) ||
                                  expected::match(message, shown + " ", standsFor);
                       });
}

// A failure's message ends in the system's reason.
bool endsInAReason(const std::string& text)
{
    const auto colon = text.rfind(": ");
    return colon != std::string::npos && isErrorText(std::string_view(text).substr(colon + 2));
}

enum class Form { Markdown, ManualPage };

struct DocumentCase {
    const char* name;
    const char* path;
    Form form;
    bool quotesThePrograms;  // whether finding no quotation means it was misread
};

class DocumentQuotes : public testing::TestWithParam<DocumentCase> {};

TEST_P(DocumentQuotes, OnlyWhatTheProgramsPrint)
{
    const bool page = GetParam().form == Form::ManualPage;
    if (page) {
        REQUIRE(harness::Need::Mandoc);
    }
    const std::string document = readFile(GetParam().path);
    ASSERT_FALSE(document.empty()) << "cannot read " << GetParam().path;
    const auto rendered = page ? renderedPage(document) : std::nullopt;
    ASSERT_TRUE(!page || rendered) << "mandoc cannot render " << GetParam().path;
    const Quotations quotations = page ? readRenderedPage(*rendered) : readMarkdown(document);
    for (const auto& unreadable : quotations.unreadable) {
        ADD_FAILURE() << GetParam().path << ", a quotation this test cannot read: " << unreadable;
    }
    // A page's lines are those of its rendering.
    const std::string at = std::string(GetParam().path) + (page ? ", rendered line " : ":");
    int messages = 0;
    for (const auto& quotation : quotations.read) {
        if (quotesAProgram(quotation.text)) {
            ++messages;
            EXPECT_TRUE(isAMessage(quotation.text))
                << at << quotation.line << ": \"" << quotation.text
                << "\" is not a line the tests expect the programs to print";
        } else {
            EXPECT_FALSE(endsInAReason(quotation.text))
                << at << quotation.line << ": \"" << quotation.text
                << "\" quotes a message without its program's name";
        }
    }
    if (GetParam().quotesThePrograms) {
        EXPECT_GT(messages, 0) << "found no quotation of the programs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Documents, DocumentQuotes,
    testing::Values(DocumentCase{"Readme", README_DOCUMENT, Form::Markdown, true},
                    DocumentCase{"Building", BUILDING_DOCUMENT, Form::Markdown, false},
                    DocumentCase{"Benchmarks", BENCHMARKS_DOCUMENT, Form::Markdown, false},
                    DocumentCase{"ServerManualPage", SERVER_MANUAL_PAGE, Form::ManualPage, true},
                    DocumentCase{"ClientManualPage", CLIENT_MANUAL_PAGE, Form::ManualPage, true}),
    harness::CaseName());

// The reading of a rendered page, on roff made up for it.
struct PageReadingCase {
    const char* name;
    const char* roff;
    std::vector<std::string> read;
    std::size_t unreadable;
};

class RenderedPageReading : public testing::TestWithParam<PageReadingCase> {};

TEST_P(RenderedPageReading, FindsTheRunsAndExamples)
{
    REQUIRE(harness::Need::Mandoc);
    const auto rendered = renderedPage(std::string(".TH T 1\n.SH A\n") + GetParam().roff);
    ASSERT_TRUE(rendered) << "mandoc cannot render " << GetParam().roff;
    const Quotations found = readRenderedPage(*rendered);
    std::vector<std::string> read;
    read.reserve(found.read.size());
    for (const auto& quotation : found.read) {
        read.push_back(quotation.text);
    }
    EXPECT_EQ(read, GetParam().read) << *rendered;
    EXPECT_EQ(found.unreadable.size(), GetParam().unreadable) << *rendered;
}

INSTANTIATE_TEST_SUITE_P(
    Pages, RenderedPageReading,
    testing::Values(
        PageReadingCase{"BoldThenItalic", ".BI \"server: \" text\n", {"server: TEXT"}, 0},
        PageReadingCase{"PartLeftOut",
                        ".RB \\(dq \"server: \\ex0a\" ... \"\\ex0a\\ex01\" \\(dq\n",
                        {"server: \\x0a...\\x0a\\x01"},
                        0},
        PageReadingCase{"TwoMacros", ".B client: a\n.B b\n", {"client: a", "b"}, 0},
        PageReadingCase{
            "NoBreakSpace", ".RB \\(dq Good\\ \\ service \\(dq\n", {"Good  service"}, 0},
        PageReadingCase{"Example",
                        ".EX\n$ client -p\nclient: unexpected argument \\(aq\\-p\\(aq\n.EE\n",
                        {"client: unexpected argument '-p'"},
                        0},
        PageReadingCase{"CharacterBeyondAscii", ".B client: \\(em\n", {"client: &#x2014;"}, 0},
        PageReadingCase{"RomanMention", "The\nserver: prints\n.B it\n", {"it"}, 1}),
    harness::CaseName());

// The rule itself, on quotations made up for it.
struct MatchCase {
    const char* name;
    const char* quotation;
    bool matches;
};

class QuotationRule : public testing::TestWithParam<MatchCase> {};

TEST_P(QuotationRule, MatchesAMessageOrNot)
{
    EXPECT_EQ(isAMessage(GetParam().quotation), GetParam().matches) << GetParam().quotation;
}

INSTANTIATE_TEST_SUITE_P(
    Quotations, QuotationRule,
    testing::Values(
        MatchCase{"Placeholders", "server: N more replies could not be sent: REASON", true},
        MatchCase{"Values", "server: 7 more replies could not be sent: Permission denied", true},
        MatchCase{"AddressAndPort",
                  "server: cannot send the reply to ::1 port 9: Network is unreachable", true},
        MatchCase{"ItalicPlaceholder", "client: REPLY", true},
        MatchCase{"LostTrailingSpace", "client:", true},
        MatchCase{"NotAnErrorText", "server: cannot bind UDP port 1234: Some reason", false},
        MatchCase{"OtherServerPort", "server: cannot bind UDP port 1235: REASON", false},
        MatchCase{"AWordLeftOut", "client: cannot create a UDP socket: Too many open files", false},
        MatchCase{"NotAnAddress", "client: no reply from localhost port 1234 within 3 s", false},
        MatchCase{"SomeOtherText", "server: goodbye", false},
        MatchCase{"OneProgramNamedTwice",
                  "client_ipv6: unexpected argument '-x'; try 'client_ipv6 "
                  "--help'",
                  true},
        MatchCase{"TwoProgramsNamed", "client: unexpected argument '-x'; try 'server --help'",
                  false},
        MatchCase{"ProbeOnATerminalInPart", "server: \\x0a\\x0a...\\x01", true},
        MatchCase{"NotThePartOfTheProbe", "server: \\x0a...\\x02", false}),
    harness::CaseName());

// The figures of the programs' own that the manual pages and the README
// state, each written from the constant that makes it so, as the document
// writes it: a changed constant fails here until its document says the same.
// The pages' other figures (the kernel's time to give up on a neighbour, the
// unit's timeouts) are not the programs' to keep.

// A duration as the pages write it: "a second", "3 seconds", "a millisecond".
std::string inWords(std::chrono::nanoseconds duration)
{
    using namespace std::chrono;
    auto count = duration.count();
    std::string unit = "nanosecond";
    if (duration % seconds{1} == nanoseconds::zero()) {
        count = duration_cast<seconds>(duration).count();
        unit = "second";
    } else if (duration % milliseconds{1} == nanoseconds::zero()) {
        count = duration_cast<milliseconds>(duration).count();
        unit = "millisecond";
    }
    return count == 1 ? "a " + unit : std::to_string(count) + " " + unit + "s";
}

TEST(DurationInWords, AsThePagesWriteIt)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(inWords(1s), "a second");
    EXPECT_EQ(inWords(3s), "3 seconds");
    EXPECT_EQ(inWords(1ms), "a millisecond");
    EXPECT_EQ(inWords(1500ms), "1500 milliseconds");
    EXPECT_EQ(inWords(1s + 1ns), "1000000001 nanoseconds");
}

// The page as a reader sees its text: the lines joined by spaces.
std::string joinedLines(const std::string& page)
{
    std::string text;
    for (const auto& line : linesOf(page)) {
        text += line + " ";
    }
    return text;
}

struct FigureCase {
    const char* name;
    const char* page;
    std::string phrase;  // as the page must write it
};

class StatedFigure : public testing::TestWithParam<FigureCase> {};

TEST_P(StatedFigure, IsTheProgramsOwn)
{
    const std::string page = readFile(GetParam().page);
    ASSERT_FALSE(page.empty()) << "cannot read " << GetParam().page;
    EXPECT_NE(joinedLines(page).find(GetParam().phrase), std::string::npos)
        << GetParam().page << " does not say \"" << GetParam().phrase << "\"";
}

const std::chrono::milliseconds REPLY_WAIT{REPLY_TIMEOUT_MS};

INSTANTIATE_TEST_SUITE_P(
    Pages, StatedFigure,
    testing::Values(
        FigureCase{"ClientWaitInTheExitStatus", CLIENT_MANUAL_PAGE,
                   "No reply came within " + inWords(REPLY_WAIT)},
        FigureCase{"ClientWaitInTheFailures", CLIENT_MANUAL_PAGE,
                   "the client waits at most " + inWords(REPLY_WAIT) + " for the reply"},
        FigureCase{"ClientProbeRecord", CLIENT_MANUAL_PAGE,
                   "one " + std::to_string(sizeof(probeRecord)) + "-byte probe record"},
        FigureCase{"ClientReplyRead", CLIENT_MANUAL_PAGE,
                   "at most its first " + std::to_string(DATAGRAM_BUFFER_SIZE) + " bytes"},
        FigureCase{"ClientIPv6Datagram", CLIENT_MANUAL_PAGE,
                   "in a " + std::to_string(sizeof(textDatagram)) + "-byte datagram"},
        FigureCase{"ClientIPv6Word", CLIENT_MANUAL_PAGE,
                   "at most the first " + std::to_string(sizeof(textDatagram) - 1) +
                       " bytes of a word"},
        FigureCase{"ServerReply", SERVER_MANUAL_PAGE,
                   "the " + std::to_string(SERVICE_REPLY_SIZE) + " bytes"},
        FigureCase{"ServerTextRead", SERVER_MANUAL_PAGE,
                   "at most its first " + std::to_string(LineOutput::LONGEST_TEXT) + " bytes"},
        FigureCase{"ServerHeldLinesInBlocks", SERVER_MANUAL_PAGE,
                   "blocks of " + std::to_string(LineOutput::HELD_BYTES) + " bytes"},
        FigureCase{"ServerHeldLinesLost", SERVER_MANUAL_PAGE,
                   "at most " + std::to_string(LineOutput::HELD_BYTES) + " bytes"},
        FigureCase{"ServerCountsOnceAQuietTime", SERVER_MANUAL_PAGE,
                   "at most once " + (FailureLimiter::QUIET == std::chrono::seconds{1}
                                          ? std::string("a second")
                                          : "every " + inWords(FailureLimiter::QUIET))},
        FigureCase{"ServerPauseInAShortage", SERVER_MANUAL_PAGE,
                   "a pause of " + inWords(RECEIVE_SHORTAGE_PAUSE)},
        FigureCase{"ServerPortsNotAnswered", SERVER_MANUAL_PAGE,
                   "from a port below " + std::to_string(LOWEST_ANSWERED_PORT)}),
    harness::CaseName());

const std::string PORT = std::to_string(SERVER_PORT);

// The README's own words for the reply, and for what a UDP tool gets.
INSTANTIATE_TEST_SUITE_P(Documents, StatedFigure,
                         testing::Values(FigureCase{"ReadmeReply", README_DOCUMENT,
                                                    "the " + std::to_string(SERVICE_REPLY_SIZE) +
                                                        " bytes `" + serviceReply + "`"},
                                         FigureCase{"ReadmeReplyToAnyTool", README_DOCUMENT,
                                                    "127.0.0.1 " + PORT + "` prints `" +
                                                        serviceReply + "`"}),
                         harness::CaseName());

// The ports that a document's prose names, "port N" (or "Port", a number
// set as code too) and the port of an nc command; the quotations of the
// programs' lines, whose ports the quotation test judges, left out.
std::vector<std::string> portsNamed(const std::string& document)
{
    std::string prose;
    for (const auto& line : linesOf(document)) {
        if (!quotesAProgram(trimmed(line))) {
            prose += line + " ";
        }
    }
    static const std::regex programQuotation("`(server|client)[^`]*`");
    static const std::regex port(R"(\b[Pp]ort\s+`?(\d+)|\bnc -u(?: -w\d+)? \S+ (\d+))");
    prose = std::regex_replace(prose, programQuotation, "``");
    std::vector<std::string> ports;
    for (auto found = std::sregex_iterator(prose.begin(), prose.end(), port);
         found != std::sregex_iterator(); ++found) {
        ports.push_back((*found)[1].matched ? (*found)[1].str() : (*found)[2].str());
    }
    return ports;
}

TEST(PortsNamed, InProseAndCommandsButNotInQuotations)
{
    EXPECT_EQ(portsNamed("on port 1234:\nwhoever holds port\n1234, Port `7`"),
              (std::vector<std::string>{"1234", "1234", "7"}));
    EXPECT_EQ(portsNamed("`printf hello | nc -u -w1 127.0.0.1 99` and `nc -u ::1 98`"),
              (std::vector<std::string>{"99", "98"}));
    EXPECT_EQ(portsNamed("`server: cannot bind UDP port 5: REASON`\n    client: to ::1 port 6\n"
                         "a port below 1024, the report of 7"),
              std::vector<std::string>{});
}

struct PortCase {
    const char* name;
    const char* path;
    bool namesThePort;  // whether finding none means it was misread
};

class DocumentPorts : public testing::TestWithParam<PortCase> {};

// The one port of the system is the server's: the README and the documents
// name no other, and say the one that the programs serve.
TEST_P(DocumentPorts, AreTheServers)
{
    const std::string document = readFile(GetParam().path);
    ASSERT_FALSE(document.empty()) << "cannot read " << GetParam().path;
    const auto ports = portsNamed(document);
    for (const auto& named : ports) {
        EXPECT_EQ(named, PORT) << GetParam().path << " names port " << named
                               << ", not the server's";
    }
    if (GetParam().namesThePort) {
        EXPECT_FALSE(ports.empty()) << GetParam().path << ": found no port named";
    }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentPorts,
                         testing::Values(PortCase{"Readme", README_DOCUMENT, true},
                                         PortCase{"Building", BUILDING_DOCUMENT, true},
                                         PortCase{"Service", SERVICE_DOCUMENT, true},
                                         PortCase{"Benchmarks", BENCHMARKS_DOCUMENT, false}),
                         harness::CaseName());

}  // namespace
