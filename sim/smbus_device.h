// The simulated chassis SMBus device behind the simulated system module: one
// register file for every process of the machine (a small file beside the
// trigger cache, guarded by a named lock), faults that tests inject per
// register, and a journal of every transfer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <talvern/bridge_registers.h>
#include <talvern/system_module.h>

namespace talvern::sim {

inline constexpr int kDeviceAddress = TALVERN_BRIDGE_DEVICE_ADDRESS;
inline constexpr int kBridgeCountRegister = TALVERN_BRIDGE_COUNT_REGISTER;
inline constexpr int kRegisterCount = 256;
inline constexpr int kDefaultBridgeCount = 4;

// Status values of PXISA_SystemModule_SMBusOperation besides 0.
inline constexpr std::int32_t kStatusInjectedFault = 1;
inline constexpr std::int32_t kStatusBadArgument = 2;
inline constexpr std::int32_t kStatusNoDevice = 3;  // nothing answers at that address
// The register file could not be read or stored: the bus failed, as far as the
// caller can tell.
inline constexpr std::int32_t kStatusBusFault = 4;

// Where the system module is registered (system_module.h).
inline constexpr const char* kSystemModulesKey = TALVERN_SYSTEM_MODULES_KEY;

inline constexpr std::int32_t kOperationWrite = PXISA_SMBUS_OPERATION_WRITE_BYTE;
inline constexpr std::int32_t kOperationRead = PXISA_SMBUS_OPERATION_READ_BYTE;

struct DeviceState {
    std::uint8_t registers[kRegisterCount] = {};
    std::uint8_t failRead[kRegisterCount] = {};   // 1: reads of the register fail
    std::uint8_t failWrite[kRegisterCount] = {};  // 1: writes to the register fail
    // 1: writes to the register are acknowledged (status 0) but the register
    // keeps its value, as a latch that does not take the byte.
    std::uint8_t dropWrite[kRegisterCount] = {};
};

// One transfer as the journal keeps it.
struct JournalEntry {
    std::int32_t operation = 0;
    std::int32_t device = 0;
    std::int32_t command = 0;
    std::int32_t argument6 = 0;
    std::int32_t count = 0;  // bytes to write, or the count asked to read
    int data = -1;           // the byte written or read; -1 when none passed
    std::int32_t status = 0;
    std::string model;
    std::string addressInfo;

    bool isWrite() const { return operation == kOperationWrite; }
};

// Where the register file and the journal live for the current root.
std::string devicePath();
std::string journalPath();

// The device as it is now (a fresh device when none exists yet: all registers
// 0 but the bridge count, kDefaultBridgeCount). False when its register file
// exists but cannot be read, or is not a device image.
bool loadDevice(DeviceState* device);

// A fresh device with `bridgeCount` bridges, no faults, and an empty journal.
bool resetDevice(int bridgeCount = kDefaultBridgeCount);
bool setRegister(int command, std::uint8_t value);
bool setReadFault(int command, bool fail);
bool setWriteFault(int command, bool fail);
bool setDroppedWrite(int command, bool drop);

std::vector<JournalEntry> readJournal();
bool clearJournal();
// Parses one journal line; false when it is not one.
bool parseJournalLine(const std::string& line, JournalEntry* entry);

// One transfer with the arguments of PXISA_SystemModule_SMBusOperation.
std::int32_t transfer(const char* model, const char* addressInfo, std::int32_t operation,
                      std::int32_t device, std::int32_t command, std::int32_t argument6,
                      std::int32_t writeCount, const std::int8_t* writeData,
                      std::int32_t* readCount, std::int8_t* readData);

// Registers `libraryPath` as the system module of `vendor` and `model` the way
// an installer does (the registry, or its file form on Linux).
bool registerSystemModule(const std::string& vendor, const std::string& model,
                          const std::string& libraryPath);
bool unregisterSystemModule(const std::string& vendor);

// pxiesys.ini text that describes the system module in slot 1 of chassis 1.
std::string expressSystemDescription(const std::string& vendor, const std::string& model,
                                     const std::string& addressInfo);

}  // namespace talvern::sim
