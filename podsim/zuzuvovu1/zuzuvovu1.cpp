// The fake OSBDM/OSJTAG library libzuzuvovu1.so: the library's 20 functions over the simulator's boards.
// The scenario comes from the file named by HALBROOK_PODSIM (its [pod] sections with kind = osbdm);
// without it no board is listed (the FTDI fake beside it lists the default pod).
// Built twice: the second build leaves out osbdm_write_fill so that the loader's refusal can be tested.
#include "podsim/fake_library.h"
#include "podsim/osbdm.h"

// C linkage keeps the exported names unmangled, and default visibility puts them in the shared
// library's dynamic symbols, where a loader looks them up by name.
#define PODSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The one flag that every exported function's start() hands to podsim::fake_library::start.
bool g_started = false;

// Started on the first call, not when the library is loaded.
void start() {
    podsim::fake_library::start(g_started);
}

// Each call repeats the start and the lookup; Fn must match the signature behind the name, since
// the cast checks nothing, and the string must be the exact name osbdm_symbol knows.
template <class Fn> Fn entry(const char* name) {
    start();
    return reinterpret_cast<Fn>(podsim::osbdm_symbol(name));
}

} // namespace

PODSIM_EXPORT uint16_t osbdm_DLL_VERSION(void) {
    // Every export forwards its arguments unchanged and returns the simulator's status byte.
    return entry<osbdm_DLL_VERSION_fn>("osbdm_DLL_VERSION")();
}
PODSIM_EXPORT uint8_t osbdm_open(uint8_t index) {
    return entry<osbdm_open_fn>("osbdm_open")(index);
}
PODSIM_EXPORT uint8_t osbdm_close(void) {
    // The status is taken first, so the flash files are saved after the board has closed and the
    // close's own status is returned.
    const uint8_t s = entry<osbdm_close_fn>("osbdm_close")();
    podsim::save_flash_files(podsim::PodKind::Osbdm); // what the run left in the target
    return s;
}
PODSIM_EXPORT uint8_t osbdm_init(void) {
    return entry<osbdm_init_fn>("osbdm_init")();
}
PODSIM_EXPORT uint8_t osbdm_init_hardware(void) {
    return entry<osbdm_init_hardware_fn>("osbdm_init_hardware")();
}
PODSIM_EXPORT uint8_t osbdmAPI_exchange_special_feature_command(uint8_t sub_command, uint32_t* length,
                                                                uint8_t* data, uint32_t capacity) {
    // The length pointer and the buffer capacity go through as given; their use is the simulator's
    // concern.
    return entry<osbdmAPI_exchange_special_feature_command_fn>("osbdmAPI_exchange_special_feature_command")(
        sub_command, length, data, capacity);
}
PODSIM_EXPORT uint8_t osbdm_get_version(uint8_t* buffer) {
    return entry<osbdm_get_version_fn>("osbdm_get_version")(buffer);
}
PODSIM_EXPORT uint8_t osbdm_set_speed(uint32_t half_khz) {
    return entry<osbdm_set_speed_fn>("osbdm_set_speed")(half_khz);
}
PODSIM_EXPORT uint8_t osbdm_get_speed(uint32_t* half_khz) {
    return entry<osbdm_get_speed_fn>("osbdm_get_speed")(half_khz);
}
PODSIM_EXPORT uint8_t osbdm_target_reset(uint8_t mode) {
    return entry<osbdm_target_reset_fn>("osbdm_target_reset")(mode);
}
PODSIM_EXPORT uint8_t osbdm_target_halt(void) {
    return entry<osbdm_target_halt_fn>("osbdm_target_halt")();
}
PODSIM_EXPORT uint8_t osbdm_target_go(void) {
    return entry<osbdm_target_go_fn>("osbdm_target_go")();
}
PODSIM_EXPORT uint8_t osbdm_target_step(void) {
    return entry<osbdm_target_step_fn>("osbdm_target_step")();
}
PODSIM_EXPORT uint8_t osbdm_bootloader_open_device(uint8_t index) {
    return entry<osbdm_bootloader_open_device_fn>("osbdm_bootloader_open_device")(index);
}
PODSIM_EXPORT uint8_t osbdm_bootloader_erase_flash_block(uint32_t first, uint32_t last) {
    return entry<osbdm_bootloader_erase_flash_block_fn>("osbdm_bootloader_erase_flash_block")(first, last);
}
PODSIM_EXPORT uint8_t osbdm_bootloader_program_flash_block(uint32_t address, uint32_t length,
                                                           const uint8_t* data) {
    return entry<osbdm_bootloader_program_flash_block_fn>("osbdm_bootloader_program_flash_block")(
        address, length, data);
}
PODSIM_EXPORT uint8_t osbdm_bootloader_verify_flash_block(uint32_t address, uint32_t length,
                                                          const uint8_t* data) {
    return entry<osbdm_bootloader_verify_flash_block_fn>("osbdm_bootloader_verify_flash_block")(address,
                                                                                                length, data);
}
PODSIM_EXPORT uint8_t osbdm_write_block(uint8_t type, uint8_t width, uint32_t address, const uint8_t* data,
                                        uint32_t count) {
    return entry<osbdm_write_block_fn>("osbdm_write_block")(type, width, address, data, count);
}
PODSIM_EXPORT uint8_t osbdm_read_block(uint8_t type, uint8_t width, uint32_t address, uint8_t* data,
                                       uint32_t count) {
    return entry<osbdm_read_block_fn>("osbdm_read_block")(type, width, address, data, count);
}
#ifndef PODSIM_LEAVE_OUT_WRITE_FILL
// Compiled only when PODSIM_LEAVE_OUT_WRITE_FILL is undefined; with it defined the library exports
// no osbdm_write_fill at all.
PODSIM_EXPORT uint8_t osbdm_write_fill(uint8_t type, uint8_t width, uint32_t address, const uint8_t* value,
                                       uint32_t count) {
    return entry<osbdm_write_fill_fn>("osbdm_write_fill")(type, width, address, value, count);
}
#endif
