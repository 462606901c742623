// What the link asks of the layers above it. Each is a small interface that the program (or a test)
// installs at start-up; without one the link behaves as the headless default says.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace targetlink {

// Modal results of the connection manager.
inline constexpr int RECOVERY_RETRY = 1; // OK: reopen the open port and reconnect
inline constexpr int RECOVERY_CANCEL = 2;
inline constexpr int RECOVERY_ABORT = 3;

// The answer of the connection manager: its modal result and the port the user chose in it.
struct RecoveryChoice {
    int result = RECOVERY_CANCEL;
    std::uint16_t port = 0; // 0: none chosen, the port in use is reopened
    // The answer has already opened `port` afresh (or failed to): the recovery does not open it again.
    bool port_opened = false;
};

// Called when the link is lost (and by the reopen loop when the register test fails). halbrook shows
// the connection manager in its error form; chalbrook ends the run with exit code 45; tests script it.
class LinkRecovery {
public:
    virtual ~LinkRecovery() = default;
    // May instead end the program (it then does not return).
    virtual RecoveryChoice link_lost() = 0;
    // false: ensure_target_connected never runs the reopen loop (chalbrook).
    virtual bool reopen_loop_enabled() { return true; }
};

// The headless defaults: Cancel (halbrook until its dialog lands) and exit code 45 (chalbrook).
class CancelLinkRecovery : public LinkRecovery {
public:
    RecoveryChoice link_lost() override { return {RECOVERY_CANCEL, 0}; }
};
class ExitCodeLinkRecovery : public LinkRecovery {
public:
    RecoveryChoice link_lost() override; // shell::run_halt_routine(45)
    bool reopen_loop_enabled() override { return false; }
};

// nullptr: the default for the program kind (chalbrook: exit code 45, halbrook: Cancel).
void set_link_recovery(LinkRecovery* recovery);
LinkRecovery& link_recovery();

// The pod firmware updater, seen from identification. Until it lands no update is found.
class FirmwareUpdateHook {
public:
    virtual ~FirmwareUpdateHook() = default;
    virtual void check_interface_firmware_update(const std::string& version_text) { (void)version_text; }
    virtual bool pod_firmware_is_valid() { return true; }
    // The image files in the program folder that an update may read (full paths).
    virtual std::vector<std::string> image_files() { return {}; }
};
void set_firmware_update_hook(FirmwareUpdateHook* hook);
FirmwareUpdateHook& firmware_update_hook();

// The engine's view of the loaded algorithm and its read brackets, used by the block read and the
// target memory cache. The engine installs it when it lands; tests set their own.
struct AddressRangeRow {
    std::uint32_t start = 0; // offsets from the module start, both ends included
    std::uint32_t end = 0;
};
class EngineView {
public:
    virtual ~EngineView() = default;
    // ADDRESS_PAGING=: mapped address = (A & inverse_mask) + value.
    virtual bool paging_given() { return false; }
    virtual std::uint32_t paging_inverse_mask() { return 0xFFFFFFFF; }
    virtual std::uint32_t paging_value() { return 0; }
    // The running algorithm's page-window flag.
    virtual bool page_window_flag() { return false; }
    // ADDR_RANGE= rows, read in place by index (count 0: every address is implemented).
    virtual std::uint16_t address_range_count() { return 0; }
    virtual AddressRangeRow address_range(std::uint16_t index) {
        (void)index;
        return {};
    }
    // Descriptor entries 3 and 4.
    virtual std::uint32_t module_start() { return 0; }
    virtual std::uint32_t module_size() { return 0; }
    // FIXED_ADDRESS_READ and the address read from the target at module selection.
    virtual bool fixed_address_read() { return false; }
    virtual std::uint32_t fixed_read_address() { return 0; }
    // The read bracket. False when the page of `address` could not be selected and the engine's state was
    // reset (its line said so): nothing is read then, there nor anywhere until an algorithm is loaded
    // again, as a module address read without its page is another address (a paged one, the register
    // block).
    virtual bool prepare_target_read(std::uint32_t address) {
        (void)address;
        return true;
    }
    virtual void finish_target_read() {}
    // The link's recovery has reset the target: the running algorithm and the page register are gone.
    // Called once the link is good again, before the operation that lost it is repeated; it may end the
    // running command instead (it then does not return).
    virtual void target_reset_by_recovery() {}
};
void set_engine_view(EngineView* view);
EngineView& engine_view();

// A trace line (the trace log is never opened by either program; tests may look at the last lines).
void link_trace(const std::string& line);
const std::vector<std::string>& recent_trace_lines();
void clear_trace_lines();

} // namespace targetlink
