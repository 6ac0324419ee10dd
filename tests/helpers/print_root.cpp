// Test helper: prints the root override that the platform layer sees, so a test
// can run it as a setuid/setgid program and check that TALVERN_ROOT is ignored.
#include <cstdio>

#include "paths.h"

int main() {
    std::printf("[%s]\n", talvern::platform::rootOverride().c_str());
    return 0;
}
