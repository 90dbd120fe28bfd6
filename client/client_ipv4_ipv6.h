// What the client's manual page states of it, named here rather than in the
// unit so that the tests hold the page to it.
#pragma once

// How long the client waits for each reply: a datagram can be lost, and a
// client that waited for ever would hang with it.
constexpr int REPLY_TIMEOUT_MS = 3000;
