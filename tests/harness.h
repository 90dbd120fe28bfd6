// What the tests need to play the peer of the real programs, in pieces that
// build on one another: files (scratch folders, text), network (a private
// network, sockets, forged datagrams), process (the programs run with their
// standard streams), terminal (a pseudo-terminal for their output), then
// needs (what the machine must have), traffic (requests and replies in bulk)
// and assertions. cases.h names the rows of case tables.
#pragma once

#include "harness/assertions.h"
#include "harness/cases.h"
#include "harness/files.h"
#include "harness/needs.h"
#include "harness/network.h"
#include "harness/process.h"
#include "harness/terminal.h"
#include "harness/traffic.h"
