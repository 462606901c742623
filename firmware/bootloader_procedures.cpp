/*
 * Carries out the update seam's procedures over the link by forwarding each override to the
 * bootloader commands, the targetlink routines or the identified updater; the class keeps no state
 * of its own. `link_update_procedures` hands out the one shared instance.
 */
#include "firmware/bootloader_procedures.h"

#include "firmware/bootloader.h"
#include "firmware/pod_updater.h"
#include "firmware/region_update.h"
#include "firmware/sap_update.h"
#include "link/bdm.h"
#include "link/link_loss.h"
#include "link/pod.h"
#include "link/transports/sap.h"

namespace firmware {

bool LinkUpdateProcedures::update_interface_firmware() {
    // A chosen image whose version is 0 is refused here, before the identified updater is asked to
    // write anything.
    if (chosen_image().version == 0) return false;
    return identified_updater().update_firmware();
}

bool LinkUpdateProcedures::update_region(int region) {
    return firmware::update_region(region);
}

std::string LinkUpdateProcedures::region_image_refusal(int region) {
    return firmware::region_image_refusal(region);
}

std::uint16_t LinkUpdateProcedures::read_pod_firmware_version() {
    return firmware::read_pod_firmware_version();
}

PodRomVersion LinkUpdateProcedures::read_pod_rom_version(std::uint16_t address) {
    const RomVersion v = firmware::read_pod_rom_version(address);
    // The bootloader's RomVersion is copied into the seam's PodRomVersion field by field, major
    // then minor.
    return {v.major, v.minor};
}

std::uint16_t LinkUpdateProcedures::read_numeric_firmware_version(int region) {
    return static_cast<std::uint16_t>(targetlink::read_numeric_firmware_version(region));
}

std::uint32_t LinkUpdateProcedures::read_region_version(int region) {
    return targetlink::read_firmware_version_number(region);
}

bool LinkUpdateProcedures::pod_command_a3_is_set() {
    return targetlink::pod_command_a3_is_set();
}

std::uint32_t LinkUpdateProcedures::sap_hardware_kind() {
    return device_hardware_kind();
}

void LinkUpdateProcedures::sap_command_60_announce_update(std::uint8_t hardware_kind) {
    targetlink::sap_command_60_announce_update(hardware_kind);
}
void LinkUpdateProcedures::sap_command_61_end_update() {
    targetlink::sap_command_61_end_update();
}

bool LinkUpdateProcedures::link_up() {
    return !link_failed();
}

bool LinkUpdateProcedures::pod_firmware_is_valid() {
    return firmware::pod_firmware_is_valid();
}

bool LinkUpdateProcedures::pod_usable() {
    // All three must hold; `&&` stops at the first false, so the identified updater is not asked
    // whether firmware runs when the BDM link is bad or the firmware was refused.
    return targetlink::bdm_link_is_good() && !targetlink::pod_firmware_refused() && pod_runs_firmware();
}

bool LinkUpdateProcedures::pod_runs_firmware() {
    return identified_updater().runs_firmware();
}

bool LinkUpdateProcedures::fpga_design_offered() {
    return identified_updater().fpga_design_offered();
}

bool LinkUpdateProcedures::update_fpga_design() {
    return identified_updater().update_fpga_design();
}

void LinkUpdateProcedures::report_link_loss() {
    // The loss is reported only while the BDM link is not good; with the link up the call does
    // nothing.
    if (!targetlink::bdm_link_is_good()) targetlink::report_link_loss();
}

void LinkUpdateProcedures::reinitialize_link() {
    targetlink::reinitialize_link();
}

LinkUpdateProcedures& link_update_procedures() {
    // A function-local static: built on the first call, its initialization thread-safe since
    // C++11, and the same object returned on every call after.
    static LinkUpdateProcedures procedures;
    return procedures;
}

} // namespace firmware
