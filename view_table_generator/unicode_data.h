// Unicode's own data files, read for the table of what the terminal view
// shows and for the tests that check the view against them. Not part of the
// programs: only the table generator and the tests read the files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr char32_t CODE_POINTS = 0x110000;

// Where Debian's unicode-data package puts the files.
constexpr char UNICODE_DATA_FOLDER[] = "/usr/share/unicode";

// A character's entry in NamesList.txt.
struct NamesListEntry {
    char32_t code = 0;
    std::string name;
    // The characters its cross references ("x" lines) name, in order.
    std::vector<char32_t> crossReferences;
    // Every code point its lines write: cross references, notes, decompositions.
    std::vector<char32_t> mentioned;
};

struct UnicodeData {
    // As the files name it, e.g. "15.0.0".
    std::string version;
    // Each code point's general category ("Lu", "Mn", ...), "Cn" where
    // UnicodeData.txt lists none.
    std::vector<std::uint16_t> category;
    std::vector<bool> defaultIgnorable;
    // Each code point's Hangul_Syllable_Type: 'L', 'V', 'T', or 0 for the
    // rest (syllables, LV and LVT, and every other character).
    std::vector<char> hangulSyllableType;
    // The version a code point was assigned in, as major * 100 + minor; 0
    // where it is not.
    std::vector<int> age;
    // East Asian Width W or F: two columns on every terminal.
    std::vector<bool> wide;
    // East Asian Width A: two columns on a terminal set for East Asian text,
    // one on others.
    std::vector<bool> ambiguousWidth;
    // Emoji_Presentation: drawn as an emoji, two columns on most terminals.
    std::vector<bool> emojiPresentation;
    // Extended_Pictographic: a pictograph, which a terminal may draw as an
    // emoji, two columns wide.
    std::vector<bool> extendedPictographic;
    // Emoji_Modifier_Base: takes a skin tone, and with it an emoji's two
    // columns on some terminals whatever comes after it.
    std::vector<bool> emojiModifierBase;
    // Each code point's strong direction by its Bidi_Class: 'L' for L, 'R'
    // for R and AL, 0 for the rest (weak and neutral).
    std::vector<char> strongDirection;
    // Every variation sequence that StandardizedVariants.txt and
    // emoji-variation-sequences.txt list: the character, then its selector,
    // in order and once each.
    std::vector<std::pair<char32_t, char32_t>> variationSequences;

    // The entries of NamesList.txt, in order of their code points.
    std::vector<NamesListEntry> namesList;

    bool isCategory(char32_t code, const char* name) const
    {
        return category[code] == categoryCode(name);
    }
    // The first letter of the category: 'L', 'M', 'N', 'P', 'S', 'Z' or 'C'.
    char categoryClass(char32_t code) const { return static_cast<char>(category[code] >> 8); }

    static std::uint16_t categoryCode(const char* name)
    {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(name[0]) << 8 |
                                          static_cast<unsigned char>(name[1]));
    }
};

// A version "MAJOR.MINOR" or "MAJOR.MINOR.UPDATE" as major * 100 + minor, as
// `age` holds them; -1 for anything else.
int versionNumber(const std::string& version);

// Reads the widths measured on terminals that no property explains (as
// terminal_widths.txt beside this file writes them: "CODE[..CODE] ;
// COLUMNS ; WHERE"):
// `columns` gets each code point's, -1 where the file gives none. Returns
// false, with why in `failure`, when the file cannot be read or parsed.
bool readTerminalWidths(const std::string& path, std::vector<int>& columns, std::string& failure);

// Reads the files from `folder`. Returns false, with why in `failure`, when
// one cannot be read or holds a line it cannot parse.
bool readUnicodeData(const std::string& folder, UnicodeData& data, std::string& failure);
