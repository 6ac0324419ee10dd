// Test helper: takes a named lock, announces it by creating a file, and then
// waits to be killed while holding it.
//   lock_holder NAME READY_FILE
#include <chrono>
#include <cstdio>
#include <thread>

#include "named_lock.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    talvern::platform::LockCreateFailure failure;
    std::uint32_t error = 0;
    auto lock = talvern::platform::NamedLock::createOrOpen(argv[1], &failure, &error);
    if (!lock) return 3;
    lock->wait();
    if (std::FILE* f = std::fopen(argv[2], "wb")) std::fclose(f);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
