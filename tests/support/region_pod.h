// A USB region pod of the first variant on the kit, as a scenario file describes it, and the region
// images offered to it: the same for chalbrook's whole-program runs and halbrook's.
#pragma once

#include "podsim/bootloader.h"
#include "tools/fwimage/fwimage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The scenario's pod section: bootloader and application versions (application 0: the pod sits in its
// bootloader), a short restart; `more` follows it (record keys, faults).
inline std::string region_pod_scenario(int bootloader, int application, const std::string& more = "") {
    return "[pod]\nkind = kit\nkit_ident = Velkor,USB-CX-12(FS),KT0001\nregion_pod = yes\nregion_bootloader "
           "= " +
           std::to_string(bootloader) + "\nregion_application = " + std::to_string(application) +
           "\nregion_reboot_us = 200000\n" + more;
}

// A region image at the application start: the firmware header with the region and version the pod acts
// on, then code. False when it could not be written.
inline bool write_region_image(const std::string& file, std::uint8_t header_region, std::uint16_t version) {
    std::vector<std::uint8_t> code = podsim::firmware_header(header_region, version);
    code.resize(0x800);
    for (std::size_t i = 7; i < code.size(); ++i)
        code[i] = static_cast<std::uint8_t>(i * 13 + version);
    return fwimage::write_image(file, {{0x60000, code}}, fwimage::Encoding::scrambled_with_header);
}

} // namespace testsupport
