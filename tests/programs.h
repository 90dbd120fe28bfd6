// Where the build put the programs under test.
#pragma once

namespace programs {
constexpr char server[] = SERVER_PROGRAM;
constexpr char serverIPv6[] = SERVER_IPV6_PROGRAM;
constexpr char client[] = CLIENT_PROGRAM;
constexpr char clientIPv6[] = CLIENT_IPV6_PROGRAM;
// Not a program: the library that a test preloads into one.
constexpr char delayedWrite[] = DELAYED_WRITE_LIBRARY;
}  // namespace programs
