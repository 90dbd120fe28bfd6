// What the tests need to play the peer of the real programs, and what the
// parts' tests share with them, in pieces that build on one another on the
// bytes and messages the tests expect (expected.h): files
// (scratch folders, text), network (a private network, sockets, forged
// datagrams), streams (pipes), terminal (a pseudo-terminal), process (the
// programs run with their standard streams, child processes, the system call
// one sits in), then needs (what the machine must have), traffic (requests
// and replies in bulk) and assertions. cases.h names the rows of case tables.
#pragma once

#include "harness/assertions.h"
#include "harness/cases.h"
#include "harness/files.h"
#include "harness/needs.h"
#include "harness/network.h"
#include "harness/process.h"
#include "harness/streams.h"
#include "harness/terminal.h"
#include "harness/traffic.h"

// GoogleTest's printer finds harness::PrintTo by argument-dependent lookup
// for the rows of a test file's tables, which stand in the file's unnamed
// namespace: that namespace is this one, the same for the whole file.
namespace {  // NOLINT(cert-dcl59-cpp)
using harness::PrintTo;
}  // namespace
