// Once the library is warm and logging is off, a trigger call allocates nothing
// on the heap. Every operator new of this program is counted (the library's
// sources are linked in, so their allocations go through the same operators on
// every platform).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>

#include "log.h"
#include "sim_chassis_fixture.h"

namespace {
std::atomic<std::uint64_t> g_allocations{0};
}

// The replacements pair malloc with free; the compiler cannot see that.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& t) noexcept { return operator new(size, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace talvern::trm::test {
namespace {

class AllocationTest : public SimChassisTest {
protected:
    void SetUp() override {
        SimChassisTest::SetUp();
        // The simulated module keeps its registers in files; this one keeps
        // them in memory and allocates nothing. The state, built at the first
        // call below, names it.
        model_ = "Register SM";
        libraryPath_ = talvern::test::sharedLibraryPath("trm_register_module");
        installSystemModule();
        describeBuses({1, 2});
        describeBridge(1, 2);
        describeBridge(2, 1);
        session_ = open("counted");
        common::loggingEnabled = false;
    }
    void TearDown() override {
        common::loggingEnabled = true;
        SimChassisTest::TearDown();
    }

    // Heap allocations made by `call`, which must return TRM_SUCCESS.
    std::uint64_t allocationsOf(const std::function<std::int32_t()>& call) {
        const std::uint64_t before = g_allocations.load();
        const std::int32_t status = call();
        const std::uint64_t made = g_allocations.load() - before;
        EXPECT_EQ(status, TRM_SUCCESS);
        return made;
    }

    std::int32_t session_ = -1;
};

TEST_F(AllocationTest, WarmCallsWithLoggingOffAllocateNothing) {
    const auto s = static_cast<std::uint32_t>(session_);
    std::int32_t other = -1;
    std::int32_t reserveState = 0, sourceBus = 0, sourceLine = 0, failed = 0;
    char owner[kOwnerLabelSize] = {};
    const std::int32_t buses[] = {2, 2};
    const std::int32_t lines[] = {1, 2};
    struct Call {
        const char* name;
        std::function<std::int32_t()> run;
    };
    // One round leaves the state as it found it, so every round takes the same paths.
    const Call round[] = {
        {"OpenChassis", [&] { return PXISA_ChassisTrig_OpenChassis(1, "another", &other); }},
        {"CloseChassis", [&] { return PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(other)); }},
        {"OpenChassis+CloseChassis",
         [&] {
             const std::int32_t opened = PXISA_ChassisTrig_OpenChassis(1, "another", &other);
             const std::int32_t closed = PXISA_ChassisTrig_CloseChassis(static_cast<std::uint32_t>(other));
             return opened != TRM_SUCCESS ? opened : closed;
         }},
        {"SetReservation", [&] { return PXISA_ChassisTrig_SetReservation(s, 2, 0, 1); }},
        {"SetRoute", [&] { return PXISA_ChassisTrig_SetRoute(s, 1, 0, 2, 0); }},
        {"GetLineInformation",
         [&] {
             return PXISA_ChassisTrig_GetLineInformation(s, 2, 0, &reserveState, &sourceBus, &sourceLine, owner);
         }},
        {"ClearRoute", [&] { return PXISA_ChassisTrig_ClearRoute(s, 2, 0); }},
        {"SetReservationMultiple",
         [&] { return PXISA_ChassisTrig_SetReservationMultiple(s, 2, buses, lines, &failed); }},
        {"ClearAllRoutesAndReservations", [&] { return PXISA_ChassisTrig_ClearAllRoutesAndReservations(s); }},
    };
    for (const Call& call : round) {
        SCOPED_TRACE(call.name);
        allocationsOf(call.run);  // warms whatever a first call sets up
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (const Call& call : round) {
            SCOPED_TRACE(call.name);
            EXPECT_EQ(allocationsOf(call.run), 0u);
        }
    }
    // The calls did what they say: the route was read back while it stood.
    EXPECT_NE(reserveState, 0);
    EXPECT_EQ(sourceBus, 1);
    EXPECT_STREQ(owner, "counted");
}

// The counter sees the library's allocations: with logging on, a call builds
// its log lines on the heap.
TEST_F(AllocationTest, CallsWithLoggingOnAreCounted) {
    common::loggingEnabled = true;
    std::int32_t reserveState = 0, sourceBus = 0, sourceLine = 0;
    char owner[kOwnerLabelSize] = {};
    const auto s = static_cast<std::uint32_t>(session_);
    EXPECT_GT(allocationsOf([&] {
                  return PXISA_ChassisTrig_GetLineInformation(s, 1, 0, &reserveState, &sourceBus, &sourceLine, owner);
              }),
              0u);
}

}  // namespace
}  // namespace talvern::trm::test
