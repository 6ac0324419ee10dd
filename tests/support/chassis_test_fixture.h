// Shared set-up of the switch-based driver's tests: a sandbox with the log on,
// an in-memory device tree made active, and empty process lists.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "chassis_models.h"
#include "chassis_scan.h"
#include "device_tree.h"
#include "fixture_tree.h"
#include "log.h"
#include "paths.h"
#include "test_support.h"

namespace talvern::chassis_switch {

// Rows of the model table by form, so the tests hold whatever values the table has.
inline const chassis_models::ModelRow& eightDigitRow(std::size_t nth) {
    std::size_t seen = 0;
    for (const auto& row : chassis_models::kModelRows) {
        if (std::string(row.partNumber).size() == 8 && seen++ == nth) return row;
    }
    throw std::out_of_range("model table has too few 8-digit rows");
}

inline const chassis_models::ModelRow& hyphenatedRow() {
    for (const auto& row : chassis_models::kModelRows) {
        if (std::string(row.partNumber).find('-') != std::string::npos) return row;
    }
    throw std::out_of_range("model table has no hyphenated row");
}

inline std::string hex(std::uint32_t v, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof(buffer), "%0*x", digits, v);
    return buffer;
}

class ChassisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_.createLogDirs();
        common::decideLogging();
        pci::setActiveTree(&tree);
        foundChassisList.clear();
        bridgeList.clear();
    }
    void TearDown() override {
        pci::setActiveTree(nullptr);
        foundChassisList.clear();
        bridgeList.clear();
    }

    // A chassis switch: upstream port on `upstreamBus`, one downstream port
    // per entry of `bridgeBuses` on the bus below, each with a PCIe-to-PCI
    // bridge as first child on that bus. Returns the upstream port.
    pci::DevNode addSwitch(std::uint32_t upstreamBus, std::uint16_t deviceId,
                           std::uint16_t subsystemVendor, std::uint16_t subsystemId,
                           const std::vector<std::uint32_t>& bridgeBuses,
                           std::optional<pci::DevNode> parent = std::nullopt) {
        const pci::DevNode up =
            tree.addPci("0000:" + hex(upstreamBus, 2) + ":00.0", 0xF00D, deviceId, subsystemVendor,
                        subsystemId, parent, "Switch upstream port");
        for (std::size_t i = 0; i < bridgeBuses.size(); ++i) {
            const pci::DevNode down =
                tree.addPci("0000:" + hex(upstreamBus + 1, 2) + ":" + hex(i, 2) + ".0", 0xF00D,
                            deviceId, subsystemVendor, subsystemId, up, "Switch downstream port");
            tree.addPci("0000:" + hex(bridgeBuses[i], 2) + ":00.0", 0x12D8, 0xE112, 0, 0, down,
                        "PCIe-to-PCI bridge");
        }
        return up;
    }

    pci::DevNode addModelSwitch(std::uint32_t upstreamBus, const chassis_models::ModelRow& row,
                                const std::vector<std::uint32_t>& bridgeBuses) {
        return addSwitch(upstreamBus, 0x8724, static_cast<std::uint16_t>(row.subsystemVendorId),
                         static_cast<std::uint16_t>(row.subsystemId), bridgeBuses);
    }

    std::vector<std::string> log() const {
        return test::logMessages(platform::fixedPath(platform::FixedPath::SwitchDriverLog));
    }
    bool logged(const std::string& message) const {
        const auto lines = log();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }

    test::SandboxRoot root_;
    pci::FixtureTree tree;
};

}  // namespace talvern::chassis_switch
