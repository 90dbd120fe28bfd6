#include "harness.h"

#include <cstdio>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    // Each test process gets a network of its own, so the server's port is
    // free for the server it starts and tests run side by side.
    if (!harness::enterPrivateNetwork()) {
        std::fprintf(stderr, "no private network namespace: using the host's loopback\n");
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
