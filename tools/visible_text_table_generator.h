// The table of what the terminal view shows (visible_text_table.h), written
// from Unicode's data.
#pragma once

#include "character_kind.h"
#include "unicode_data.h"

#include <string>
#include <vector>

// Each code point's kind, by the view's rule.
std::vector<CharacterKind> characterKinds(const UnicodeData& data);

// Whether each code point may take two columns on a terminal: wide, of
// ambiguous width (two on a terminal set for East Asian text), an emoji by
// default, or a Yijing hexagram.
std::vector<bool> mayTakeTwoColumns(const UnicodeData& data);

// The source text of visible_text_table.h.
std::string visibleTextTable(const UnicodeData& data);
