/*
 * Keeps a caller-chosen tree behind activeTree(), falling back to systemTree() while none, or
 * null, is set.
 */
#include "device_tree.h"

namespace talvern::pci {

namespace {
DeviceTree* chosen = nullptr;
}

DeviceTree& activeTree() {
    return chosen != nullptr ? *chosen : systemTree();
}

void setActiveTree(DeviceTree* tree) {
    chosen = tree;
}

}  // namespace talvern::pci
