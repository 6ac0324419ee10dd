// The tree the shipped drivers scan: the platform's own. Tests link another
// definition of activeTree() (tests/support/fixture_tree.cpp) in place of this
// file, so no switch between trees is compiled into a library.
#include "device_tree.h"

namespace talvern::pci {

DeviceTree& activeTree() { return systemTree(); }

}  // namespace talvern::pci
