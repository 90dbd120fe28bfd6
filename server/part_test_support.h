// What the server's part tests share: a child process for steps that change
// the process's signals, and pipes to read what a part wrote.
#pragma once

#include <functional>
#include <string>

#include <gtest/gtest.h>

// Runs the steps in a child process and returns its wait status; the steps'
// result is the child's exit code.
int inChild(const std::function<int()>& steps);

// Whether the wait status is an exit with that code, or the end by that
// signal.
testing::AssertionResult exitedWith(int status, int code);
testing::AssertionResult endedBy(int status, int signal);

// A pipe; both ends closed with it.
struct Pipe {
    Pipe();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // Everything readable now, without waiting.
    std::string readNow() const;
    int readEnd = -1;
    int writeEnd = -1;
};

// A pseudo-terminal in raw mode, so that what is written to its terminal
// side reads from its other side byte for byte.
struct Terminal {
    Terminal();
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    std::string readNow() const;
    int controller = -1;
    int terminal = -1;
};
