// The table of what the terminal view shows (visible_text_table.h), written
// from Unicode's data and the widths measured on the judged terminals.
#pragma once

#include "character_kind.h"
#include "unicode_data.h"

#include <string>
#include <vector>

// Each code point's kind, by the view's rule; `measured` as
// readTerminalWidths gives it.
std::vector<CharacterKind> characterKinds(const UnicodeData& data,
                                          const std::vector<int>& measured);

// The most columns a judged terminal gives each code point of those kinds:
// none for the escaped and the selectors; for a mark of no width (Mn, Me)
// none, or one where it is newer than the oldest table a judged terminal
// draws with (Unicode 5.0); for the rest two where it is wide, of ambiguous
// width, an emoji by default, a pictograph, an emoji modifier base or a
// Yijing hexagram, else one; and never fewer than measured.
std::vector<int> characterColumns(const UnicodeData& data, const std::vector<int>& measured,
                                  const std::vector<CharacterKind>& kinds);

// The source text of visible_text_table.h.
std::string visibleTextTable(const UnicodeData& data, const std::vector<int>& measured);
