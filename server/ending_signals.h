// SIGTERM, SIGINT and SIGHUP: the signals that end the server, taken so that
// it ends only between two pieces of work, with every line written.
#pragma once

#include <csignal>

class EndingSignals {
public:
    // Blocks the three and has their handler note them, except one that the
    // server was started with ignored (nohup, a background job), which stays
    // ignored. False, with errno set, when the system refuses.
    bool hold();

    // The mask to wait under: the one the server started with, less the three.
    const sigset_t& waitMask() const { return waitMask_; }

    // The signal noted since hold(), 0 while none has come.
    static int noted();

    // From here on the three end the server at once, by their default
    // action: a second signal during the last writes, and the raise at the
    // end. Only the first call does anything.
    void release();

    // Releases the signals and ends the process by the signal noted; returns
    // only when none was noted.
    void endByNotedSignal();

private:
    sigset_t waitMask_{};
    bool handled_[3] = {};  // whether hold() put the handler on each
    bool released_ = false;
};
