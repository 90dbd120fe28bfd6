// Writes visible_text_table.h from Unicode's data files and the widths
// measured on the judged terminals: make_visible_text_table FILE WIDTHS
// [FOLDER], the data files' folder by default where Debian's unicode-data
// package puts them.
#include "unicode_data.h"
#include "visible_text_table_generator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "Usage: make_visible_text_table FILE WIDTHS [FOLDER]\n");
        return 2;
    }
    UnicodeData data;
    std::vector<int> measured;
    std::string failure;
    if (!readUnicodeData(argc == 4 ? argv[3] : UNICODE_DATA_FOLDER, data, failure) ||
        !readTerminalWidths(argv[2], measured, failure)) {
        std::fprintf(stderr, "make_visible_text_table: %s\n", failure.c_str());
        return 1;
    }
    const std::string table = visibleTextTable(data, measured);
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::fprintf(stderr, "make_visible_text_table: cannot open %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    const bool written = std::fwrite(table.data(), 1, table.size(), file) == table.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "make_visible_text_table: cannot write %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
