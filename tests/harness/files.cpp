/*
 * Creates and deletes temporary folders, and reads, writes and splits text; a folder that cannot
 * be made or a file that cannot be written ends in an exception.
 */
#include "harness/files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <ftw.h>
#include <unistd.h>

namespace harness {

void throwSystemError(const std::string& what)
{
    // Reads errno here, so call it before anything else can change errno.
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

void closeDescriptor(int& descriptor)
{
    if (descriptor >= 0) {
        close(descriptor);
        descriptor = -1;
    }
}

ScratchFolder::ScratchFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/good-service-test-XXXXXX";
    // Replaces the six X's in place, so the pattern then holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throwSystemError("scratch folder");
    }
    path_ = pattern;
}

ScratchFolder::~ScratchFolder()
{
    // FTW_DEPTH visits contents before their folder, which remove needs empty; FTW_PHYS keeps the
    // walk from following symbolic links out of the folder.
    nftw(
        path_.c_str(), [](const char* path, const struct stat*, int, FTW*) { return remove(path); },
        8, FTW_DEPTH | FTW_PHYS);
}

std::string readFile(const std::string& path)
{
    const std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << contents;
    // Flushing brings out a failed open or write here; the destructor would swallow it.
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // "a\n\nb\n" gives "a", "" and "b": the final line feed adds no empty line.
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace harness
