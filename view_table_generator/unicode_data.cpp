/*
 * Loads Unicode's data files and a table of measured terminal widths into arrays indexed by code
 * point, plus lists of names and variation sequences. `readUnicodeData` drives the work: it resets
 * the result, then reads one file after another and stops at the first that fails, with the reason
 * in `failure`. Semicolon-separated files go through `readLines`, which splits each line and hands
 * its fields to a lambda; `readProperty` adds the expansion of ranges and `readFlags` the matching
 * of one property. NamesList.txt has its own reader. Arrays are filled with a default before their
 * file is read, so unlisted code points keep it.
 */
#include "unicode_data.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

// Strips spaces and tabs only. Text made of nothing else gives an empty string, which `fieldsOf`
// uses to recognise lines without data.
std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The fields of a data line, its comment left out; none for a line that is
// only a comment.
std::vector<std::string> fieldsOf(const std::string& line)
{
    std::vector<std::string> fields;
    const std::string data = line.substr(0, line.find('#'));
    if (trimmed(data).empty()) {
        return fields;
    }
    std::istringstream in(data);
    for (std::string field; std::getline(in, field, ';');) {
        // Empty fields in the middle are kept, so later fields hold their index: "0041;;Lu" gives
        // three, the second empty. A final semicolon adds no field.
        fields.push_back(trimmed(field));
    }
    return fields;
}

bool parseCodePoint(const std::string& text, char32_t& code)
{
    // The digit check comes first because strtoul would also take signs, leading blanks and "0x".
    // Six digits give at most 0xFFFFFF, so the conversion cannot overflow.
    if (text.empty() || text.size() > 6 ||
        text.find_first_not_of("0123456789ABCDEFabcdef") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 16);
    code = static_cast<char32_t>(value);
    // A value of CODE_POINTS or more is refused, which lets callers index their arrays with the
    // result unchecked. `code` has been written even then, so use it only on true.
    return value < CODE_POINTS;
}

// "XXXX" or "XXXX..YYYY".
bool parseRange(const std::string& text, char32_t& first, char32_t& last)
{
    const auto dots = text.find("..");
    if (dots == std::string::npos) {
        return parseCodePoint(text, first) && parseCodePoint(text, last);
    }
    // For "0041..005A" `dots` is 4, so the ends are the text before index 4 and the text from
    // index 6. A reversed range is refused.
    return parseCodePoint(text.substr(0, dots), first) &&
           parseCodePoint(text.substr(dots + 2), last) && first <= last;
}

// Calls `take` with the fields of each data line of the file; false, with
// why, where the file cannot be read or `take` refuses a line.
bool readLines(const std::string& path,
               const std::function<bool(const std::vector<std::string>&)>& take,
               std::string& failure, std::string* firstLine = nullptr)
{
    std::ifstream in(path);
    if (!in) {
        failure = "cannot read " + path;
        return false;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        // Copied before comments are cut off, because the version that `readUnicodeData` looks for
        // stands in a comment.
        if (number == 1 && firstLine != nullptr) {
            *firstLine = line;
        }
        // Comment and blank lines never reach `take`, but they do count in `number`, so the line
        // in the message matches the file's.
        const auto fields = fieldsOf(line);
        if (!fields.empty() && !take(fields)) {
            failure = path;
            failure += " line " + std::to_string(number) + ": cannot parse \"";
            failure += line + "\"";
            return false;
        }
    }
    // Reaching the end of the file also stops getline but does not set bad(), so only a real read
    // error fails here.
    if (in.bad()) {
        failure = "cannot read " + path;
        return false;
    }
    return true;
}

// The lines "RANGE ; VALUE" of a property file: `take` gets each code point
// and its value.
bool readProperty(const std::string& path,
                  const std::function<bool(char32_t, const std::string&)>& take,
                  std::string& failure, std::string* firstLine = nullptr)
{
    return readLines(
        path,
        [&](const std::vector<std::string>& fields) {
            char32_t first = 0;
            char32_t last = 0;
            if (fields.size() < 2 || !parseRange(fields[0], first, last)) {
                return false;
            }
            // `parseRange` keeps `last` below CODE_POINTS, so `code` can neither wrap nor leave
            // the arrays. Where `take` refuses, the code points before it have already been
            // stored.
            for (char32_t code = first; code <= last; ++code) {
                if (!take(code, fields[1])) {
                    return false;
                }
            }
            return true;
        },
        failure, firstLine);
}

// The code points that a file of binary properties lists with that one.
bool readFlags(const std::string& path, const std::string& property, std::vector<bool>& flags,
               std::string& failure, std::string* firstLine = nullptr)
{
    // Clears what the vector held. A property that the file does not list leaves all flags false
    // and is no failure.
    flags.assign(CODE_POINTS, false);
    return readProperty(
        path,
        [&](char32_t code, const std::string& listed) {
            if (listed == property) {
                flags[code] = true;
            }
            return true;
        },
        failure, firstLine);
}

bool readCategories(const std::string& folder, UnicodeData& data, std::string& failure)
{
    // UnicodeData.txt leaves out unassigned code points, so they must start as "Cn".
    data.category.assign(CODE_POINTS, UnicodeData::categoryCode("Cn"));
    // A range is given as two lines, "<..., First>" and "<..., Last>".
    char32_t rangeStart = 0;
    bool inRange = false;
    return readLines(
        folder + "/UnicodeData.txt",
        [&](const std::vector<std::string>& fields) {
            char32_t code = 0;
            if (fields.size() < 3 || !parseCodePoint(fields[0], code) || fields[2].size() != 2) {
                return false;
            }
            const std::uint16_t category = UnicodeData::categoryCode(fields[2].c_str());
            const bool first = fields[1].ends_with(", First>");
            const bool last = fields[1].ends_with(", Last>");
            // A "Last" line must follow a "First" line directly: this refuses a "Last" on its own
            // and any other line while a range is open.
            if (last != inRange) {
                return false;
            }
            inRange = first;
            // Only a "Last" line keeps the earlier start. With 4E00 as First and 9FFF as Last, the
            // first line fills nothing and the second fills 4E00 to 9FFF; a plain line fills just
            // its own code point.
            rangeStart = first || !last ? code : rangeStart;
            if (!first) {
                std::fill(data.category.begin() + rangeStart, data.category.begin() + code + 1,
                          category);
            }
            return true;
        },
        failure);
}

// Appends to the list, so that two files can be read into it one after the other. The first field
// must hold exactly two code points, as in "0030 FE00", base before selector.
bool readVariationSequences(const std::string& path, UnicodeData& data, std::string& failure)
{
    return readLines(
        path,
        [&](const std::vector<std::string>& fields) {
            std::istringstream in(fields[0]);
            std::string character;
            std::string selector;
            std::string more;
            char32_t base = 0;
            char32_t variation = 0;
            if (!(in >> character >> selector) || (in >> more) ||
                !parseCodePoint(character, base) || !parseCodePoint(selector, variation)) {
                return false;
            }
            data.variationSequences.emplace_back(base, variation);
            return true;
        },
        failure);
}

// Narrower than `parseCodePoint`, which also takes lower case: in running text a word such as
// "face" must not pass for a code point.
bool isHexDigit(char character)
{
    return (character >= '0' && character <= '9') || (character >= 'A' && character <= 'F');
}

// The code points written in a line of NamesList.txt: runs of four to six
// upper-case hexadecimal digits that stand as words of their own.
std::vector<char32_t> codePointsIn(const std::string& line)
{
    std::vector<char32_t> codes;
    const auto isWordCharacter = [](char character) {
        return std::isalnum(static_cast<unsigned char>(character)) != 0;
    };
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t end = at;
        while (end < line.size() && isHexDigit(line[end])) {
            ++end;
        }
        // The neighbours decide whether the run is a word: "2022" counts in "(bullet - 2022)" but
        // not in "U2022".
        const bool word = (at == 0 || !isWordCharacter(line[at - 1])) &&
                          (end == line.size() || !isWordCharacter(line[end]));
        char32_t code = 0;
        // Runs of more than six digits are turned down by `parseCodePoint`.
        if (end - at >= 4 && word && parseCodePoint(line.substr(at, end - at), code)) {
            codes.push_back(code);
        }
        // Steps over the whole run, or over one character where there was none, so the loop always
        // advances.
        at = end == at ? at + 1 : end;
    }
    return codes;
}

// An entry starts with its code point, a tab and the name; the lines that
// begin with a tab belong to it; any other line ends it.
bool readNamesList(const std::string& path, UnicodeData& data, std::string& failure)
{
    // Does not use `readLines`, which would trim the leading tab that marks an entry's lines and
    // cut the text at "#" or ";".
    std::ifstream in(path);
    if (!in) {
        failure = "cannot read " + path;
        return false;
    }
    bool inEntry = false;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.starts_with('\t')) {
            if (inEntry) {
                const auto codes = codePointsIn(line);
                // There is a last element, since `inEntry` becomes true only just before an entry
                // is pushed.
                auto& entry = data.namesList.back();
                entry.mentioned.insert(entry.mentioned.end(), codes.begin(), codes.end());
                // Code points on a cross-reference line go into both lists, in file order and with
                // repeats kept.
                if (line.starts_with("\tx ")) {
                    entry.crossReferences.insert(entry.crossReferences.end(), codes.begin(),
                                                 codes.end());
                }
            }
            continue;
        }
        const auto tab = line.find('\t');
        char32_t code = 0;
        // Headings such as "@@" followed by a tab fail to parse as a code point, so the tabbed
        // lines below them are skipped.
        inEntry = tab != std::string::npos && parseCodePoint(line.substr(0, tab), code);
        if (inEntry) {
            data.namesList.push_back({code, line.substr(tab + 1), {}, {}});
        }
    }
    // A file without a single entry counts as unreadable.
    if (in.bad() || data.namesList.empty()) {
        failure = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace

// Makes a version comparable as one number, major * 100 + minor: "15.1" gives 1501 and "15.0.0"
// gives 1500, the third part being ignored. Malformed text gives -1.
int versionNumber(const std::string& version)
{
    const char* text = version.c_str();
    char* end = nullptr;
    const long major = std::strtol(text, &end, 10);
    if (end == text || *end != '.') {
        return -1;
    }
    text = end + 1;
    const long minor = std::strtol(text, &end, 10);
    // Keeping minor at 99 or less stops it from spilling into the major part. Values too large for
    // strtol come back as its limits and fail here too.
    if (end == text || (*end != '\0' && *end != '.') || major < 0 || major > 999 || minor < 0 ||
        minor > 99) {
        return -1;
    }
    return static_cast<int>(major * 100 + minor);
}

// A line is "RANGE ; COLUMNS ; TEXT", with columns a single digit from 0 to 2 and a third field
// that must be there but is not stored. Code points that no line lists stay at -1, distinct from a
// measured 0.
bool readTerminalWidths(const std::string& path, std::vector<int>& columns, std::string& failure)
{
    columns.assign(CODE_POINTS, -1);
    return readLines(
        path,
        [&](const std::vector<std::string>& fields) {
            char32_t first = 0;
            char32_t last = 0;
            if (fields.size() != 3 || !parseRange(fields[0], first, last) ||
                fields[1].size() != 1 || fields[1][0] < '0' || fields[1][0] > '2' ||
                fields[2].empty()) {
                return false;
            }
            for (char32_t code = first; code <= last; ++code) {
                columns[code] = fields[1][0] - '0';
            }
            return true;
        },
        failure);
}

bool readUnicodeData(const std::string& folder, UnicodeData& data, std::string& failure)
{
    // The names and variation sequences are appended to, so old contents would otherwise remain.
    // After a failure `data` holds whatever was read so far.
    data = UnicodeData{};
    if (!readCategories(folder, data, failure)) {
        return false;
    }
    std::string firstLine;
    if (!readFlags(folder + "/DerivedCoreProperties.txt", "Default_Ignorable_Code_Point",
                   data.defaultIgnorable, failure, &firstLine)) {
        return false;
    }
    // "# DerivedCoreProperties-15.0.0.txt"
    const auto dash = firstLine.find('-');
    const auto suffix = firstLine.rfind(".txt");
    if (dash == std::string::npos || suffix == std::string::npos || suffix <= dash) {
        failure = folder + "/DerivedCoreProperties.txt names no version on its first line";
        return false;
    }
    // In the example the dash is at 23 and ".txt" at 30, so the six characters from 24 are taken:
    // "15.0.0".
    data.version = firstLine.substr(dash + 1, suffix - dash - 1);
    data.hangulSyllableType.assign(CODE_POINTS, 0);
    if (!readProperty(
            folder + "/HangulSyllableType.txt",
            [&](char32_t code, const std::string& type) {
                // Other types, such as the composed syllables LV and LVT, leave the 0.
                if (type == "L" || type == "V" || type == "T") {
                    data.hangulSyllableType[code] = type[0];
                }
                return !type.empty();
            },
            failure)) {
        return false;
    }
    data.age.assign(CODE_POINTS, 0);
    if (!readProperty(
            folder + "/DerivedAge.txt",
            [&](char32_t code, const std::string& age) {
                // A version that cannot be parsed gives -1, which ends the reading. Code points
                // without an age stay 0.
                data.age[code] = versionNumber(age);
                return data.age[code] >= 0;
            },
            failure)) {
        return false;
    }
    data.wide.assign(CODE_POINTS, false);
    data.ambiguousWidth.assign(CODE_POINTS, false);
    if (!readProperty(
            folder + "/EastAsianWidth.txt",
            [&](char32_t code, const std::string& width) {
                // Wide and fullwidth are merged, while ambiguous width is kept apart; the other
                // values set neither flag.
                data.wide[code] = width == "W" || width == "F";
                data.ambiguousWidth[code] = width == "A";
                return !width.empty();
            },
            failure)) {
        return false;
    }
    data.strongDirection.assign(CODE_POINTS, 0);
    if (!readProperty(
            folder + "/extracted/DerivedBidiClass.txt",
            [&](char32_t code, const std::string& type) {
                if (type == "L") {
                    data.strongDirection[code] = 'L';
                } else if (type == "R" || type == "AL") {
                    // Right-to-left letters and Arabic letters share 'R'. Classes without a strong
                    // direction leave the 0.
                    data.strongDirection[code] = 'R';
                }
                return !type.empty();
            },
            failure)) {
        return false;
    }
    // The file is read once for each of the three properties.
    const std::string emoji = folder + "/emoji/emoji-data.txt";
    if (!readFlags(emoji, "Emoji_Presentation", data.emojiPresentation, failure) ||
        !readFlags(emoji, "Extended_Pictographic", data.extendedPictographic, failure) ||
        !readFlags(emoji, "Emoji_Modifier_Base", data.emojiModifierBase, failure) ||
        !readNamesList(folder + "/NamesList.txt", data, failure)) {
        return false;
    }
    if (!readVariationSequences(folder + "/StandardizedVariants.txt", data, failure) ||
        !readVariationSequences(folder + "/emoji/emoji-variation-sequences.txt", data, failure)) {
        return false;
    }
    // Sorting by base, then selector, puts equal pairs side by side, which std::unique needs to
    // drop a sequence listed more than once.
    std::sort(data.variationSequences.begin(), data.variationSequences.end());
    data.variationSequences.erase(
        std::unique(data.variationSequences.begin(), data.variationSequences.end()),
        data.variationSequences.end());
    return true;
}
