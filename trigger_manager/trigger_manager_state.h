// The machine-wide trigger state. The record is also the exact byte image of
// the cache file that all processes share, so its layout is fixed: every size
// and offset is checked at compile time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvern::trm {

inline constexpr std::uint32_t kStateMagic = 0x12345678;
inline constexpr int kClientCount = 256;
inline constexpr int kSessionCount = 1024;
inline constexpr int kBusCount = 8;
inline constexpr int kLinesPerBus = 8;
inline constexpr int kBridgeRecordCount = 8;
inline constexpr int kLabelSize = 257;  // up to 256 characters and the NUL
inline constexpr int kShadowedBridges = 4;

struct ClientSlot {
    char label[kLabelSize];  // first byte 0: free
};

struct SessionSlot {
    std::uint8_t inUse;
    std::uint8_t pad[3];
    std::int32_t client;  // index into clients
};

struct TriggerLineEntry {
    std::uint8_t reserved;
    std::uint8_t routed;
    std::uint8_t pad0[2];
    std::int32_t owner;  // client index while reserved
    std::int8_t routeSourceBus;
    std::int8_t routeSourceLine;
    std::uint8_t pad1[2];
};

struct TriggerBusEntry {
    std::uint8_t valid;
    std::uint8_t pad[3];
    TriggerLineEntry lines[kLinesPerBus];
};

struct TriggerBridgeEntry {
    std::int8_t sourceBus;
    std::int8_t destinationBus;
    std::uint8_t pad[2];
    std::uint32_t lineMap[kLinesPerBus];  // per source line: bit d allows destination line d
};

struct TriggerManagerState {
    std::uint32_t magic;
    ClientSlot clients[kClientCount];
    SessionSlot sessions[kSessionCount];
    TriggerBusEntry buses[kBusCount];
    TriggerBridgeEntry bridges[kBridgeRecordCount];
    char systemModuleVendor[60];
    char systemModuleModel[50];
    char systemModuleLibrary[260];
    char systemModuleAddressInfo[260];
    std::int8_t bridgeCount;
    std::int8_t bridgeDirection[kShadowedBridges];
    std::int8_t bridgeEnable[kShadowedBridges];
    std::uint8_t pad;
};

static_assert(sizeof(ClientSlot) == 257);
static_assert(sizeof(SessionSlot) == 8);
static_assert(offsetof(SessionSlot, inUse) == 0);
static_assert(offsetof(SessionSlot, client) == 4);
static_assert(sizeof(TriggerLineEntry) == 12);
static_assert(offsetof(TriggerLineEntry, reserved) == 0);
static_assert(offsetof(TriggerLineEntry, routed) == 1);
static_assert(offsetof(TriggerLineEntry, owner) == 4);
static_assert(offsetof(TriggerLineEntry, routeSourceBus) == 8);
static_assert(offsetof(TriggerLineEntry, routeSourceLine) == 9);
static_assert(sizeof(TriggerBusEntry) == 100);
static_assert(offsetof(TriggerBusEntry, valid) == 0);
static_assert(offsetof(TriggerBusEntry, lines) == 4);
static_assert(sizeof(TriggerBridgeEntry) == 36);
static_assert(offsetof(TriggerBridgeEntry, sourceBus) == 0);
static_assert(offsetof(TriggerBridgeEntry, destinationBus) == 1);
static_assert(offsetof(TriggerBridgeEntry, lineMap) == 4);

static_assert(offsetof(TriggerManagerState, magic) == 0x0);
static_assert(offsetof(TriggerManagerState, clients) == 0x4);
static_assert(offsetof(TriggerManagerState, sessions) == 0x10104);
static_assert(offsetof(TriggerManagerState, buses) == 0x12104);
static_assert(offsetof(TriggerManagerState, buses) + offsetof(TriggerBusEntry, lines) == 0x12108);
static_assert(offsetof(TriggerManagerState, bridges) == 0x12424);
static_assert(offsetof(TriggerManagerState, systemModuleVendor) == 0x12544);
static_assert(offsetof(TriggerManagerState, systemModuleModel) == 0x12580);
static_assert(offsetof(TriggerManagerState, systemModuleLibrary) == 0x125B2);
static_assert(offsetof(TriggerManagerState, systemModuleAddressInfo) == 0x126B6);
static_assert(offsetof(TriggerManagerState, bridgeCount) == 0x127BA);
static_assert(offsetof(TriggerManagerState, bridgeDirection) == 0x127BB);
static_assert(offsetof(TriggerManagerState, bridgeEnable) == 0x127BF);
static_assert(offsetof(TriggerManagerState, pad) == 0x127C3);
static_assert(sizeof(TriggerManagerState) == 75716);
static_assert(alignof(TriggerManagerState) == 4);

inline constexpr std::size_t kStateSize = sizeof(TriggerManagerState);

// True when every field that is later used as a table index or read as a text
// holds a value in range: client indexes of open sessions and reserved lines
// (which must name a registered, non-empty client slot),
// route sources of routed lines, flags that are 0 or 1, NUL-terminated labels
// and system module texts. The cache file is shared input that any local user
// can write, so an image that fails is treated like a corrupted one.
bool isStateWellFormed(const TriggerManagerState& state);

}  // namespace talvern::trm
