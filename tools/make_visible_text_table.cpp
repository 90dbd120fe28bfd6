// Writes visible_text_table.h from Unicode's data files:
// make_visible_text_table FILE [FOLDER], the files' folder by default where
// Debian's unicode-data package puts them.
#include "unicode_data.h"
#include "visible_text_table_generator.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[])
{
    // A wrong call exits with 2 and a failed run with 1, so a build script can tell the two apart.
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "Usage: make_visible_text_table FILE [FOLDER]\n");
        return 2;
    }
    UnicodeData data;
    std::string failure;
    if (!readUnicodeData(argc == 3 ? argv[2] : UNICODE_DATA_FOLDER, data, failure)) {
        std::fprintf(stderr, "make_visible_text_table: %s\n", failure.c_str());
        return 1;
    }
    // The whole table is built before the output is opened, because mode "w" empties an existing
    // file: unreadable data leaves the old table as it was.
    const std::string table = visibleTextTable(data);
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::fprintf(stderr, "make_visible_text_table: cannot open %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    // A short write is remembered instead of returned at once, so that the file is closed either
    // way; fclose flushes what is still buffered and can itself fail.
    const bool written = std::fwrite(table.data(), 1, table.size(), file) == table.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "make_visible_text_table: cannot write %s: %s\n", argv[1],
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
