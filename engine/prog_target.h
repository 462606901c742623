#pragma once
// The target operations the programming commands need: block reads and writes while the algorithm
// runs, the CPU register image, GO and the wait for background mode, and the memory cache. One
// replaceable object; the default forwards to the link.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/target_cache.h"

namespace engine {

struct ProgCpuRegs {
    std::uint32_t a = 0, b = 0, x = 0, y = 0, sp = 0, pc = 0;
    std::uint32_t d() const { return ((a & 0xFF) << 8) | (b & 0xFF); }
};

// How a wait for the target or the algorithm ended.
enum class WaitResult { done, timed_out, cancelled };

// After a cancel an algorithm's routine or command gets this long to end on its own: one stopped in the
// middle of a flash write can leave words half programmed.
constexpr std::uint64_t kCancelGraceUs = 2'000'000;

class ProgTarget {
public:
    virtual ~ProgTarget() = default;
    // False once an exchange failed (HS_ERROR 0) and the link was not re-established.
    virtual bool link_ok() = 0;
    virtual bool write_block(std::uint32_t address, const std::uint8_t* data, std::uint32_t count) = 0;
    virtual bool read_block(std::uint32_t address, std::uint8_t* data, std::uint32_t count) = 0;
    virtual bool read_cpu_registers(ProgCpuRegs& regs) = 0;
    virtual bool write_cpu_registers(const ProgCpuRegs& regs) = 0;
    virtual bool write_pc_sp(std::uint32_t pc, std::uint32_t sp) = 0;
    virtual bool go() = 0;
    virtual bool enter_background() = 0;
    // Waits for background mode; ESC (any key) cancels, time-out in ms.
    virtual WaitResult wait_background(std::uint32_t timeout_ms) = 0;
    // Read of one byte through the target memory cache (0x0101 outside the module's ranges).
    virtual std::uint16_t read_byte_cached(std::uint32_t address) = 0;
    // The bytes of `runs` from address on through the cache (their low bytes), read by block where it
    // holds none of them (targetlink::read_target_runs_cached).
    virtual void read_runs_cached(std::uint32_t address, const std::vector<targetlink::SpanRun>& runs,
                                  std::uint8_t* out) {
        for (const targetlink::SpanRun& r : runs)
            for (std::uint32_t i = r.offset; i < r.offset + r.length; ++i)
                out[i] = static_cast<std::uint8_t>(read_byte_cached(address + i) & 0xFF);
    }
    virtual void cache_invalidate() = 0;
    virtual bool cache_enabled() = 0;
    virtual void set_cache_enabled(bool on) = 0;
    // Sets the target-halted memo of the page select (cleared by GO and connect in the link).
    virtual bool target_halted() = 0;
    virtual void set_target_halted(bool on) = 0;
    // Payload of one pod block write on the open link (0: not known).
    virtual std::uint32_t write_chunk() { return 0; }
    // Memory writes and GOs the link has handed out, each counted before it is sent (none: not known).
    virtual std::optional<std::uint64_t> target_changes_sent() { return std::nullopt; }
    // The pod the link goes through, as the port list names it (its port, and its serial number where it
    // has one); empty when no port is open or it is not known.
    virtual std::string pod_name() { return {}; }
};

ProgTarget& prog_target();
void set_prog_target(ProgTarget* target);

// The target memory cache's switch set for one reader's reads and put back as that reader found it on
// every way out: a read may end the command with an exception (the reset behind a reconnect, halbrook's
// ESC). The readers that leave the switch alone (PB's and PW's prompts and read-backs, PS's read-back, the
// special locations) read as at start only while it is off between readers: left on, they would go
// through 1 KB blocks of the cache though the algorithm loaded later says NO_BUFFERING, and a fixed
// read address would be read mapped. `stale_around` marks the cache stale before and after the reads.
class CacheSwitch {
public:
    enum class Around { kept, stale };
    CacheSwitch(bool on, Around around);
    ~CacheSwitch();
    CacheSwitch(const CacheSwitch&) = delete;
    CacheSwitch& operator=(const CacheSwitch&) = delete;

private:
    ProgTarget& target_;
    bool was_;
    Around around_;
};

// Helpers on top of the block operations (target byte order: most significant byte first).
bool target_write_long(std::uint32_t address, std::uint32_t value);
bool target_write_word(std::uint32_t address, std::uint16_t value);
bool target_read_long(std::uint32_t address, std::uint32_t& value);
bool target_read_word(std::uint32_t address, std::uint16_t& value);
bool target_read_byte(std::uint32_t address, std::uint8_t& value);

} // namespace engine
