// The main of the test programs: the sockets layer is started as the
// servers' own entry points start it (Windows Sockets 2.2 on Windows, SIGPIPE
// ignored on Linux), then GoogleTest runs.
#include <gtest/gtest.h>

#include "core/platform/Platform.h"

int main(int argc, char** argv) {
    Platform::StartSockets();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
