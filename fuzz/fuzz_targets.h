// Entry functions of the fuzz harnesses. Each takes one input and returns an
// empty text when every property held, else what went wrong. They are plain
// functions so that the libFuzzer drivers and the corpus replay tests run the
// very same code; a fault the sanitizers see ends the process in both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace talvern::fuzz {

using FuzzEntry = std::string (*)(const std::uint8_t* data, std::size_t size);

struct FuzzTarget {
    const char* name;  // also the directory of its corpus and the stem of its dictionary
    FuzzEntry run;
};

// The system description (pxisys.ini) parser.
std::string fuzzSystemDescription(const std::uint8_t* data, std::size_t size);
// The PXI Express system description (pxiesys.ini) slot-1 search.
std::string fuzzExpressDescription(const std::uint8_t* data, std::size_t size);
// The check of a cache file image (the input, cut or zero-padded to the image size).
std::string fuzzStateImage(const std::uint8_t* data, std::size_t size);
// The PCI hardware ID parser.
std::string fuzzHardwareId(const std::uint8_t* data, std::size_t size);
// The PCI location texts: the Windows location and the sysfs device address.
std::string fuzzLocation(const std::uint8_t* data, std::size_t size);
// The PCI instance ID parser.
std::string fuzzInstanceId(const std::uint8_t* data, std::size_t size);

const std::vector<FuzzTarget>& fuzzTargets();

}  // namespace talvern::fuzz
