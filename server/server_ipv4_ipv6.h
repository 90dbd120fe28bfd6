// What the server's manual page states of its loop, named here rather than in
// the unit so that the tests hold the page to it.
#pragma once

#include <chrono>
#include <cstdint>

// Ports below it belong to system services: a datagram from one is never
// answered.
constexpr std::uint16_t LOWEST_ANSWERED_PORT = 1024;

// How long the server pauses after a receive that failed for want of memory.
// Under a second: ppoll is given it as nanoseconds alone.
constexpr std::chrono::milliseconds RECEIVE_SHORTAGE_PAUSE{1};
static_assert(RECEIVE_SHORTAGE_PAUSE < std::chrono::seconds{1});
