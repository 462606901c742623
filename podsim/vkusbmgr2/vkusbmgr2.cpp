// The fake USB kit library libvkusbmgr2.so: the kit's function set over the simulator's kit pods. The
// scenario comes from the file named by HALBROOK_PODSIM (README.md), the stand-alone programmers attached
// by USB from the one named by HALBROOK_PODSIM_USB_PROGRAMMERS; without either one default kit pod is
// attached. Built three times: whole, without FreeDllPtr (a required entry: the library counts as not
// loaded) and without WDU_StreamGetStatus (an optional one: it still loads).
#include "podsim/kit.h"
#include "podsim/fake_library.h"
#include "podsim/podsim.h"
#include "podsim/sap_device.h"

#include <mutex>

#define PODSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool g_started = false;

// Started on the first call (from whichever thread makes it), not when the library is loaded; without a
// scenario one default kit pod.
void start() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (const char* programmers = std::getenv("HALBROOK_PODSIM_USB_PROGRAMMERS");
            programmers && *programmers) {
            podsim::fake_library::start(g_started);
            std::string error;
            if (!podsim::sap_load_scenario_file(programmers, &error))
                std::fprintf(stderr, "podsim: %s: %s\n", programmers, error.c_str());
            return;
        }
        if (podsim::fake_library::start(g_started)) return;
        podsim::PodConfig c;
        c.kind = podsim::PodKind::Kit;
        c.serial = "KT0001";
        c.base_hz = 120'000'000;
        podsim::add_pod(c);
    });
}

template <class Fn> Fn entry(const char* name) {
    start();
    return reinterpret_cast<Fn>(podsim::kit_symbol(name));
}

} // namespace

PODSIM_EXPORT const char* Stat2Str(uint32_t status) {
    return entry<podsim_Stat2Str_fn>("Stat2Str")(status);
}
PODSIM_EXPORT uint32_t WDU_Init(uint32_t* driver, podsim_kit_match* match, uint32_t count,
                                podsim_kit_events* events, const char* license, uint32_t options) {
    return entry<podsim_WDU_Init_fn>("WDU_Init")(driver, match, count, events, license, options);
}
PODSIM_EXPORT void WDU_Uninit(uint32_t driver) {
    entry<podsim_WDU_Uninit_fn>("WDU_Uninit")(driver);
    podsim::save_flash_files(podsim::PodKind::Kit); // what the run left in the targets
}
PODSIM_EXPORT uint32_t WDU_SetInterface(uint32_t device, uint32_t number, uint32_t alternate) {
    return entry<podsim_WDU_SetInterface_fn>("WDU_SetInterface")(device, number, alternate);
}
PODSIM_EXPORT uint32_t WDU_ResetPipe(uint32_t device, uint32_t pipe) {
    return entry<podsim_WDU_ResetPipe_fn>("WDU_ResetPipe")(device, pipe);
}
PODSIM_EXPORT uint32_t WDU_TransferBulk(uint32_t device, uint32_t pipe, uint32_t read, uint32_t options,
                                        void* buffer, uint32_t size, uint32_t* transferred,
                                        uint32_t timeout_ms) {
    return entry<podsim_WDU_TransferBulk_fn>("WDU_TransferBulk")(device, pipe, read, options, buffer, size,
                                                                 transferred, timeout_ms);
}

#define PODSIM_OTHER(name)                                                                                   \
    PODSIM_EXPORT uint32_t name(void) {                                                                      \
        return entry<podsim_kit_other_fn>(#name)();                                                          \
    }
PODSIM_OTHER(EventRegister)
PODSIM_OTHER(EventUnregister)
PODSIM_OTHER(EventAlloc)
PODSIM_OTHER(EventFree)
PODSIM_OTHER(EventDup)
PODSIM_OTHER(WDU_GetDeviceInfo)
PODSIM_OTHER(WDU_ResetDevice)
PODSIM_OTHER(WDU_Wakeup)
PODSIM_OTHER(WDU_Transfer)
PODSIM_OTHER(WDU_HaltTransfer)
PODSIM_OTHER(WDU_TransferDefaultPipe)
PODSIM_OTHER(WDU_TransferIsoch)
PODSIM_OTHER(WDU_TransferInterrupt)
PODSIM_OTHER(ThreadStart)
PODSIM_OTHER(ThreadWait)
PODSIM_OTHER(ThreadStop)
PODSIM_OTHER(OsEventCreate)
PODSIM_OTHER(OsEventClose)
PODSIM_OTHER(OsEventWait)
PODSIM_OTHER(OsEventSignal)
#ifndef PODSIM_LEAVE_OUT_REQUIRED
PODSIM_OTHER(FreeDllPtr)
#endif
PODSIM_OTHER(WDU_StreamOpen)
PODSIM_OTHER(WDU_StreamClose)
PODSIM_OTHER(WDU_StreamFlush)
PODSIM_OTHER(WDU_StreamRead)
PODSIM_OTHER(WDU_StreamWrite)
PODSIM_OTHER(WDU_StreamStart)
PODSIM_OTHER(WDU_StreamStop)
#ifndef PODSIM_LEAVE_OUT_OPTIONAL
PODSIM_OTHER(WDU_StreamGetStatus)
#endif
