// How both programs read their command line: they take no arguments, but
// --help or --version, alone, answer and end.
#pragma once

#include "failure_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

// What a program says of itself on its command line.
struct ProgramIdentity {
    const char* command;  // the name it is run by, as installed, e.g. "gs-server"
    const char* version;  // the project's, e.g. "1.0"
    const char* usage;    // the text --help prints, whole lines
};

// None when there are no arguments and the program is to do its work.
// Otherwise the exit status once the command line is answered: 0 after --help
// (the usage) or --version ("COMMAND VERSION") on standard output, 1 when that
// could not be written, and 2 for the first argument that is not one of them
// alone, said in one line on standard error before anything else is done.
inline std::optional<int> answerCommandLine(int argc, const char* const argv[],
                                            const ProgramIdentity& program)
{
    if (argc <= 1) {
        return std::nullopt;
    }
    const bool help = std::strcmp(argv[1], "--help") == 0;
    const bool version = std::strcmp(argv[1], "--version") == 0;
    // The first argument that cannot stand where it is.
    const char* const unexpected = !help && !version ? argv[1] : argc > 2 ? argv[2] : nullptr;
    if (unexpected != nullptr) {
        (void)reportFailure(program.command, 0, "unexpected argument '%s'; try '%s --help'",
                            unexpected, program.command);
        return 2;
    }
    if (help) {
        std::fputs(program.usage, stdout);
    } else {
        std::printf("%s %s\n", program.command, program.version);
    }
    // The text is what the program was run for: when it could not be
    // written, the program has failed.
    const bool outputFailed = std::ferror(stdout) != 0;
    if (std::fclose(stdout) != 0 || outputFailed) {
        return reportFailure(program.command, errno, "cannot write standard output");
    }
    return 0;
}
