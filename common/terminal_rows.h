// The rows of the terminal a line is written to, so that the view breaks it
// where the terminal would wrap it.
#pragma once

#include "visible_text.h"

#include <cstddef>

#include <sys/ioctl.h>

// The columns taken where a terminal tells none (a serial line, some
// emulators before their window is drawn): the common default.
constexpr std::size_t DEFAULT_TERMINAL_WIDTH = 80;

// The rows of the terminal on `descriptor` as it is now, its width told by
// TIOCGWINSZ, for a line whose prefix takes `prefix` columns.
inline TerminalRows terminalRows(int descriptor, std::size_t prefix)
{
    winsize size{};
    const bool told = ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    return {told ? size.ws_col : DEFAULT_TERMINAL_WIDTH, prefix};
}
