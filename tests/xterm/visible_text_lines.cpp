// What the xterm.js sweep writes to its terminals, as the view gives it:
// `visible_text_lines characters` lists every character the view shows, a
// line each, "HEX KIND COLUMNS" (KIND 1 shown, 2 a mark, 3 a spacing mark);
// `visible_text_lines rows` the line the server writes on a terminal for
// each hostile text of the view's cases at every width from 5 to 200, a line
// each, "WIDTH INDENT HEX", the line's bytes in hexadecimal.
#include "visible_text.h"
#include "visible_text_cases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

void listCharacters()
{
    for (char32_t code = 0x20; code <= 0x10FFFF; ++code) {
        const CharacterKind kind = characterKind(code);
        if (kind != CharacterKind::Escaped && kind != CharacterKind::Selector) {
            std::printf("%lx %d %d\n", static_cast<unsigned long>(code), static_cast<int>(kind),
                        characterColumns(code));
        }
    }
}

void listRows()
{
    const std::string prefix = "server: ";
    const VisibleText visible;
    for (std::size_t width = 5; width <= 200; ++width) {
        for (const std::string& text : HOSTILE_TEXTS) {
            std::string out(visibleRowsSize(text.size(), prefix.size()), '\0');
            out.resize(visible.fill(text.data(), text.size(), {width, prefix.size()}, out.data()));
            // The indent as the view's page gives it.
            const std::size_t indent = width < prefix.size() + 1 + VISIBLE_BYTE_SIZE
                                           ? std::max<std::size_t>(1, width - 5)
                                           : prefix.size();
            std::printf("%zu %zu ", width, indent);
            for (const char byte : prefix + out) {
                std::printf("%02x", static_cast<unsigned>(static_cast<unsigned char>(byte)));
            }
            std::printf("\n");
        }
    }
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "characters") == 0) {
        listCharacters();
    } else if (argc == 2 && std::strcmp(argv[1], "rows") == 0) {
        listRows();
    } else {
        std::fprintf(stderr, "Usage: visible_text_lines characters|rows\n");
        return 2;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
