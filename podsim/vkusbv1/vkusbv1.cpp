// The fake FTDI pod library libvkusbv1.so: the D2XX function set over the simulator. The scenario comes
// from the file named by HALBROOK_PODSIM (README.md); without it one default pod is listed.
// Built twice: the second build leaves out FT_SetLatencyTimer so that the loader's refusal can be tested.
#include "podsim/d2xx.h"
#include "podsim/fake_library.h"

// C linkage and default visibility, so each export is found by its plain D2XX name.
#define PODSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Once this is true, start() does nothing; it is handed to fake_library::start.
bool g_started = false;

// Started on the first call, not when the library is loaded; without a scenario one default pod.
void start() {
    if (g_started) return;
    // When fake_library::start returns false, a single pod with a default PodConfig is added.
    if (!podsim::fake_library::start(g_started)) podsim::add_pod(podsim::PodConfig{});
}

// Every export goes through this: the simulator is started first, then the implementation
// registered under the export name is cast to Fn, which must match that entry's signature.
template <class Fn> Fn entry(const char* name) {
    start();
    return reinterpret_cast<Fn>(podsim::d2xx_symbol(name));
}

} // namespace

// Each export only forwards its arguments unchanged and returns the simulator's status.
PODSIM_EXPORT FT_STATUS FT_Open(int device, FT_HANDLE* handle) {
    return entry<FT_Open_fn>("FT_Open")(device, handle);
}
PODSIM_EXPORT FT_STATUS FT_OpenEx(void* arg, uint32_t flags, FT_HANDLE* handle) {
    return entry<FT_OpenEx_fn>("FT_OpenEx")(arg, flags, handle);
}
PODSIM_EXPORT FT_STATUS FT_Close(FT_HANDLE handle) {
    // The flash files of FTDI pods are saved after the close, even when the close failed; the
    // close's own status is returned.
    FT_STATUS s = entry<FT_Close_fn>("FT_Close")(handle);
    // The scenario's flash file shows what the run left in the target.
    podsim::save_flash_files(podsim::PodKind::Ftdi);
    return s;
}
// How long this waits for data follows the pod's read timeout from FT_SetTimeouts; with 0 it
// returns at once.
PODSIM_EXPORT FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, uint32_t to_read, uint32_t* read) {
    return entry<FT_Read_fn>("FT_Read")(handle, buffer, to_read, read);
}
PODSIM_EXPORT FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, uint32_t to_write, uint32_t* written) {
    return entry<FT_Write_fn>("FT_Write")(handle, buffer, to_write, written);
}
PODSIM_EXPORT FT_STATUS FT_SetBaudRate(FT_HANDLE handle, uint32_t baud) {
    return entry<FT_SetBaudRate_fn>("FT_SetBaudRate")(handle, baud);
}
PODSIM_EXPORT FT_STATUS FT_SetDataCharacteristics(FT_HANDLE handle, uint8_t bits, uint8_t stop,
                                                  uint8_t parity) {
    return entry<FT_SetDataCharacteristics_fn>("FT_SetDataCharacteristics")(handle, bits, stop, parity);
}
PODSIM_EXPORT FT_STATUS FT_SetFlowControl(FT_HANDLE handle, uint16_t flow, uint8_t xon, uint8_t xoff) {
    return entry<FT_SetFlowControl_fn>("FT_SetFlowControl")(handle, flow, xon, xoff);
}
PODSIM_EXPORT FT_STATUS FT_ResetDevice(FT_HANDLE handle) {
    return entry<FT_ResetDevice_fn>("FT_ResetDevice")(handle);
}
PODSIM_EXPORT FT_STATUS FT_SetDtr(FT_HANDLE handle) {
    return entry<FT_SetDtr_fn>("FT_SetDtr")(handle);
}
PODSIM_EXPORT FT_STATUS FT_ClrDtr(FT_HANDLE handle) {
    return entry<FT_ClrDtr_fn>("FT_ClrDtr")(handle);
}
PODSIM_EXPORT FT_STATUS FT_SetRts(FT_HANDLE handle) {
    return entry<FT_SetRts_fn>("FT_SetRts")(handle);
}
PODSIM_EXPORT FT_STATUS FT_ClrRts(FT_HANDLE handle) {
    return entry<FT_ClrRts_fn>("FT_ClrRts")(handle);
}
PODSIM_EXPORT FT_STATUS FT_GetModemStatus(FT_HANDLE handle, uint32_t* status) {
    return entry<FT_GetModemStatus_fn>("FT_GetModemStatus")(handle, status);
}
PODSIM_EXPORT FT_STATUS FT_SetChars(FT_HANDLE handle, uint8_t event, uint8_t event_on, uint8_t error,
                                    uint8_t error_on) {
    return entry<FT_SetChars_fn>("FT_SetChars")(handle, event, event_on, error, error_on);
}
PODSIM_EXPORT FT_STATUS FT_Purge(FT_HANDLE handle, uint32_t mask) {
    return entry<FT_Purge_fn>("FT_Purge")(handle, mask);
}
PODSIM_EXPORT FT_STATUS FT_SetTimeouts(FT_HANDLE handle, uint32_t read_ms, uint32_t write_ms) {
    return entry<FT_SetTimeouts_fn>("FT_SetTimeouts")(handle, read_ms, write_ms);
}
PODSIM_EXPORT FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, uint32_t* rx_bytes) {
    return entry<FT_GetQueueStatus_fn>("FT_GetQueueStatus")(handle, rx_bytes);
}
// The two arguments are passed through untyped; as in D2XX, the flags decide what they point to.
PODSIM_EXPORT FT_STATUS FT_ListDevices(void* arg1, void* arg2, uint32_t flags) {
    return entry<FT_ListDevices_fn>("FT_ListDevices")(arg1, arg2, flags);
}
// Reads the EEPROM user area into data, with the byte count in *read.
PODSIM_EXPORT FT_STATUS FT_EE_UARead(FT_HANDLE handle, uint8_t* data, uint32_t size, uint32_t* read) {
    return entry<FT_EE_UARead_fn>("FT_EE_UARead")(handle, data, size, read);
}
PODSIM_EXPORT FT_STATUS FT_EE_UAWrite(FT_HANDLE handle, uint8_t* data, uint32_t size) {
    return entry<FT_EE_UAWrite_fn>("FT_EE_UAWrite")(handle, data, size);
}
PODSIM_EXPORT FT_STATUS FT_EE_Program(FT_HANDLE handle, void* program_data) {
    return entry<FT_EE_Program_fn>("FT_EE_Program")(handle, program_data);
}
PODSIM_EXPORT FT_STATUS FT_EE_Read(FT_HANDLE handle, void* program_data) {
    return entry<FT_EE_Read_fn>("FT_EE_Read")(handle, program_data);
}
#ifndef PODSIM_LEAVE_OUT_LATENCY
// Compiled only when PODSIM_LEAVE_OUT_LATENCY is not defined; that build has no such export.
PODSIM_EXPORT FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, uint8_t latency_ms) {
    return entry<FT_SetLatencyTimer_fn>("FT_SetLatencyTimer")(handle, latency_ms);
}
#endif
