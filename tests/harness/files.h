// The bottom of the harness: scratch folders, whole files and lines of text,
// and how the harness fails when the system refuses it something.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace harness {

using Milliseconds = std::chrono::milliseconds;

// Throws, with the system's reason for errno, when the test itself cannot go on.
[[noreturn]] void throwSystemError(const std::string& what);

// Closes the descriptor, if open, and marks it closed (-1).
void closeDescriptor(int& descriptor);

// A scratch folder, removed with everything in it at the end of the test.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // The path of the name inside the folder.
    std::string path(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The whole file; empty when it cannot be read.
std::string readFile(const std::string& path);

// Replaces the file's contents; throws when it cannot.
void writeFile(const std::string& path, const std::string& contents);

// The lines of a text, each without its line feed.
std::vector<std::string> linesOf(const std::string& text);

}  // namespace harness
