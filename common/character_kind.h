// What the terminal view does with a character, by the table generated from
// Unicode's data (visible_text_table.h).
#pragma once

#include <cstdint>

enum class CharacterKind : std::uint8_t {
    // Escaped byte by byte wherever it stands: it draws nothing, breaks the
    // line, moves the text around it, or has no glyph of its own.
    Escaped = 0,
    // Shown as itself: it takes room on the screen.
    Shown = 1,
    // A combining mark of no width of its own (Mn, Me): shown on a character
    // shown just before it, a bounded number of them.
    Mark = 2,
    // A spacing mark (Mc): shown after a character shown just before it.
    SpacingMark = 3,
    // A variation selector: shown once, right after a character that Unicode
    // lists a variation sequence for with it.
    Selector = 4,
};
