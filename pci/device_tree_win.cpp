// The device tree through SetupAPI and the Configuration Manager.
#define INITGUID
#include <windows.h>
// setupapi.h needs windows.h first; devpkey.h defines the property keys here
// because INITGUID is set.
#include <cfgmgr32.h>
#include <devpkey.h>
#include <setupapi.h>

#include "device_tree.h"

namespace talvern::pci {

namespace {

// Maps each TextProperty to the DEVPROPKEY that SetupAPI reads for it.
const DEVPROPKEY* keyOf(TextProperty property) {
    switch (property) {
        case TextProperty::Description:
            return &DEVPKEY_Device_DeviceDesc;
        case TextProperty::HardwareIds:
            return &DEVPKEY_Device_HardwareIds;
        case TextProperty::LocationInfo:
            return &DEVPKEY_Device_LocationInfo;
        case TextProperty::Children:
            return &DEVPKEY_Device_Children;
    }
    // Reached only for a value outside the enum, which falls back to the description key.
    return &DEVPKEY_Device_DeviceDesc;
}

class SetupApiSet final : public DeviceSet {
  public:
    explicit SetupApiSet(HDEVINFO set) : set_(set) {}
    // The set owns the list handle from openPciDevices and releases it here.
    ~SetupApiSet() override { SetupDiDestroyDeviceInfoList(set_); }

    // SetupDiEnumDeviceInfo fails past the last member, which ends a scan.
    bool member(std::uint32_t index, DevNode* node) override {
        SP_DEVINFO_DATA data{};
        if (!memberData(index, &data)) return false;
        *node = data.DevInst;
        return true;
    }

    bool readText(std::uint32_t index, TextProperty property, std::string* text) override {
        SP_DEVINFO_DATA data{};
        if (!memberData(index, &data)) return false;
        DEVPROPTYPE type = 0;
        DWORD required = 0;
        // The first call only learns the size; like the fixed field below, the
        // result does not matter.
        SetupDiGetDevicePropertyW(set_, &data, keyOf(property), &type, nullptr, 0, &required, 0);
        // 260 zeroed UTF-16 units. A property larger than the field makes the call below fail, so
        // an over-long text returns false and leaves `text` untouched.
        WCHAR field[kMaxTextLength + 1] = {};
        if (!SetupDiGetDevicePropertyW(set_, &data, keyOf(property), &type,
                                       reinterpret_cast<PBYTE>(field), sizeof(field), &required,
                                       0)) {
            return false;
        }
        std::string narrowed;
        // Keeps the low byte of each unit and stops at the first zero, so a multi-string yields
        // its first entry. A unit such as 0x0100 also has a zero low byte and ends the text there.
        for (std::size_t i = 0; i < kMaxTextLength + 1; ++i) {
            const char c = static_cast<char>(field[i] & 0xFF);
            if (c == '\0') break;
            narrowed += c;
        }
        // A field with no zero gives 260 characters; this cuts the result to 259.
        if (narrowed.size() > kMaxTextLength) narrowed.resize(kMaxTextLength);
        *text = narrowed;
        return true;
    }

    bool firstChild(DevNode node, DevNode* child) override {
        DEVINST found = 0;
        if (CM_Get_Child(&found, static_cast<DEVINST>(node), 0) != CR_SUCCESS) return false;
        *child = found;
        return true;
    }

    bool busNumber(DevNode node, std::uint32_t* bus) override {
        DWORD value = 0;
        ULONG length = sizeof(value);
        if (CM_Get_DevNode_Registry_PropertyA(static_cast<DEVINST>(node), CM_DRP_BUSNUMBER, nullptr,
                                              &value, &length, 0) != CR_SUCCESS) {
            return false;
        }
        *bus = value;
        return true;
    }

    bool instanceId(DevNode node, std::string* id) override {
        char buffer[kMaxTextLength + 1] = {};
        if (CM_Get_Device_IDA(static_cast<DEVINST>(node), buffer, sizeof(buffer), 0) != CR_SUCCESS)
            return false;
        // Forces the text to end within the buffer whatever the call wrote.
        buffer[kMaxTextLength] = '\0';
        *id = buffer;
        return true;
    }

  private:
    bool memberData(std::uint32_t index, SP_DEVINFO_DATA* data) {
        // SetupDiEnumDeviceInfo requires cbSize to be set before the call.
        data->cbSize = sizeof(*data);
        return SetupDiEnumDeviceInfo(set_, index, data) != FALSE;
    }

    HDEVINFO set_;
};

class SetupApiTree final : public DeviceTree {
  public:
    std::unique_ptr<DeviceSet> openPciDevices(std::uint32_t flags) override {
        HDEVINFO set = SetupDiGetClassDevsA(nullptr, "PCI", nullptr, flags);
        // SetupAPI reports failure with INVALID_HANDLE_VALUE, not null.
        if (set == INVALID_HANDLE_VALUE) return nullptr;
        return std::make_unique<SetupApiSet>(set);
    }
};

}  // namespace

// One SetupApiTree for the whole process, built on first use.
DeviceTree& systemTree() {
    static SetupApiTree tree;
    return tree;
}

}  // namespace talvern::pci
