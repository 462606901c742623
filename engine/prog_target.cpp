/*
 * Forwards the programming commands' target operations to the BDM link through one default object,
 * which set_prog_target can replace; prog_target() returns the replacement while one is set. Each
 * block, register and GO operation calls the link and then reports link_ok(), so a failed exchange
 * shows in the return value. CacheSwitch sets the target memory cache switch for one scope and
 * restores it when destroyed. The word and long helpers pack and unpack values most significant
 * byte first over write_block and read_block.
 */
#include "engine/prog_target.h"

#include "engine/prog_io.h"
#include "engine/runtime/mcu_registers.h"
#include "link/bdm.h"
#include "link/ports.h"
#include "link/target_cache.h"

namespace engine {

namespace {

// Between two polls of the BDM status while an algorithm routine runs.
constexpr std::uint64_t kRunPollPauseUs = 500;

class LinkProgTarget : public ProgTarget {
public:
    // A nonzero HS_ERROR means the last exchange worked; 0 means it failed.
    bool link_ok() override { return targetlink::bdm_state().HS_ERROR != 0; }
    bool write_block(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) override {
        // A zero count sends nothing to the link but still reports the link state.
        if (count == 0) return link_ok();
        targetlink::bdm_write_block(address, count, data);
        return link_ok();
    }
    bool read_block(std::uint32_t address, std::uint8_t* data, std::uint32_t count) override {
        if (count == 0) return link_ok();
        targetlink::bdm_read_block(address, count, data);
        return link_ok();
    }
    bool read_cpu_registers(ProgCpuRegs& r) override {
        // The link fills the shared mcu_state image, which is then copied out; PC comes through
        // mcu_registers() rather than that image.
        targetlink::bdm_read_cpu_registers();
        const McuRegisterState& m = mcu_state();
        r.a = m.reg_A;
        r.b = m.reg_B;
        r.x = m.reg_X;
        r.y = m.reg_Y;
        r.sp = m.reg_SP;
        r.pc = mcu_registers().GetPC();
        return link_ok();
    }
    bool write_cpu_registers(const ProgCpuRegs& r) override {
        McuRegisterState& m = mcu_state();
        // Values are cut to register width before the image is sent: A and B to 8 bits, X, Y and
        // SP to 16 (sp 0x12345 goes out as 0x2345); PC goes to SetPC unmasked.
        m.reg_A = r.a & 0xFF;
        m.reg_B = r.b & 0xFF;
        m.reg_X = r.x & 0xFFFF;
        m.reg_Y = r.y & 0xFFFF;
        m.reg_SP = r.sp & 0xFFFF;
        mcu_registers().SetPC(r.pc);
        targetlink::bdm_write_cpu_registers();
        return link_ok();
    }
    bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) override {
        mcu_state().reg_SP = sp & 0xFFFF;
        mcu_registers().SetPC(pc);
        targetlink::bdm_write_pc_sp();
        return link_ok();
    }
    bool go() override {
        targetlink::bdm_go();
        return link_ok();
    }
    bool enter_background() override { return targetlink::bdm_enter_background(); }
    WaitResult wait_background(std::uint32_t timeout_ms) override {
        std::uint64_t t0 = clock_now_us();
        std::uint64_t limit = static_cast<std::uint64_t>(timeout_ms) * 1000;
        // Background mode is checked before the clock, so a target that reached it wins even at
        // the limit; a lost link ends as timed_out, and any key cancels. With timeout_ms 3000 the
        // limit is 3,000,000 µs, polled every 500 µs.
        for (;;) {
            if (targetlink::bdm_is_active()) {
                return WaitResult::done;
            }
            if (!link_ok()) return WaitResult::timed_out;
            if (poll_key()) return WaitResult::cancelled;
            if (clock_now_us() - t0 >= limit) return WaitResult::timed_out;
            clock_poll_pause(clock_now_us() - t0, kRunPollPauseUs);
        }
    }
    std::uint16_t read_byte_cached(std::uint32_t address) override {
        return targetlink::read_target_byte_cached(address);
    }
    void read_runs_cached(std::uint32_t address, const std::vector<targetlink::SpanRun>& runs,
                          std::uint8_t* out) override {
        targetlink::read_target_runs_cached(address, runs, out);
    }
    void cache_invalidate() override { targetlink::target_memory_cache().cache_valid = false; }
    bool cache_enabled() override { return targetlink::target_memory_cache().cache_enabled; }
    void set_cache_enabled(bool on) override { targetlink::target_memory_cache().cache_enabled = on; }
    bool target_halted() override { return targetlink::bdm_state().target_halted; }
    void set_target_halted(bool on) override { targetlink::bdm_state().target_halted = on; }
    // Set by the link's block writes for the open interface (the algorithm download made some).
    std::uint32_t write_chunk() override { return targetlink::bdm_state().block_write_chunk; }
    std::optional<std::uint64_t> target_changes_sent() override {
        return targetlink::bdm_state().target_changes_sent;
    }
    std::string pod_name() override {
        const targetlink::PortHubState& hub = targetlink::hub_state();
        return hub.port_open ? targetlink::port_description(hub.open_port_number) : std::string();
    }
};

// Used whenever no replacement is set.
LinkProgTarget link_target;
// Null selects link_target; set_prog_target(nullptr) goes back to it.
ProgTarget* current = nullptr;

} // namespace

ProgTarget& prog_target() {
    return current ? *current : link_target;
}
void set_prog_target(ProgTarget* target) {
    current = target;
}

CacheSwitch::CacheSwitch(bool on, Around around)
    : target_(prog_target()), was_(target_.cache_enabled()), around_(around) {
    target_.set_cache_enabled(on);
    // With Around::stale the cache is marked invalid before the reads and again in the destructor,
    // on every way out including exceptions.
    if (around_ == Around::stale) target_.cache_invalidate();
}

CacheSwitch::~CacheSwitch() {
    target_.set_cache_enabled(was_);
    if (around_ == Around::stale) target_.cache_invalidate();
}

bool target_write_long(std::uint32_t address, std::uint32_t v) {
    // 0x12345678 goes out as bytes 12 34 56 78.
    std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                         static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return prog_target().write_block(address, b, 4);
}
bool target_write_word(std::uint32_t address, std::uint16_t v) {
    std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
    return prog_target().write_block(address, b, 2);
}
bool target_read_long(std::uint32_t address, std::uint32_t& value) {
    std::uint8_t b[4] = {};
    // On failure value is left unchanged.
    if (!prog_target().read_block(address, b, 4)) return false;
    // b[0] is widened to 32 bits before the shift by 24; bytes 12 34 56 78 give 0x12345678.
    value = (static_cast<std::uint32_t>(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
    return true;
}
bool target_read_word(std::uint32_t address, std::uint16_t& value) {
    std::uint8_t b[2] = {};
    if (!prog_target().read_block(address, b, 2)) return false;
    value = static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    return true;
}
bool target_read_byte(std::uint32_t address, std::uint8_t& value) {
    return prog_target().read_block(address, &value, 1);
}

} // namespace engine
