// The OSBDM/OSJTAG boards of the simulator: the library's 20 functions over the same pod and target
// model as the FTDI pods. A board reaches target memory and registers through calls of its own; the
// pod-internal commands the host carries as special features are recorded like pod commands.
#include "podsim/osbdm.h"
#include "podsim/sim_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

namespace podsim {

using namespace detail;

namespace {

// The first byte of a special feature's recorded reply, ahead of the configured reply bytes.
constexpr std::uint8_t ACK = 0xEE;
constexpr std::uint8_t POD_EXT = 0x07;
// The BDM-space status register; halt sets ST_ENBDM in it before entering background.
constexpr std::uint16_t BDM_STATUS = 0xFF01;
constexpr std::uint8_t RESET_INTO_BACKGROUND = 2;
// The special-feature sub-commands the board knows; 0x01 measures the target's BDM clock.
constexpr std::uint8_t FEATURE_SYNC = 0x01;
// Any sub-command outside this list answers PODSIM_OSBDM_UNKNOWN and is recorded as not executed.
constexpr std::uint8_t kFeatures[] = {FEATURE_SYNC, 0x33, 0x34, 0xAA};

// Boards in debug mode (bootloader false) or in their bootloader, in pod order.
std::vector<int> boards(bool bootloader) {
    // An index given to open is a position in this list, not a pod number; unplugging a board
    // shifts the indexes after it.
    std::vector<int> v;
    for (std::size_t i = 0; i < state().pods.size(); ++i) {
        const Pod& p = *state().pods[i];
        if (p.plugged && p.cfg.kind == PodKind::Osbdm && p.cfg.osbdm.bootloader == bootloader)
            v.push_back(int(i));
    }
    return v;
}

Pod* open_board() {
    // -1 means no board is open. A board unplugged after opening reads as null, so every call on
    // it answers FAILED.
    const int i = state().osbdm_open;
    if (i < 0 || std::size_t(i) >= state().pods.size()) return nullptr;
    Pod& p = *state().pods[std::size_t(i)];
    return p.plugged ? &p : nullptr;
}

Pod* bootloader_board() {
    const int i = state().osbdm_bootloader_open;
    if (i < 0 || std::size_t(i) >= state().pods.size()) return nullptr;
    Pod& p = *state().pods[std::size_t(i)];
    return p.plugged ? &p : nullptr;
}

// Logs the call on the board and answers the injected status that applies, or 0 for none.
std::uint8_t injected(Pod& p, const char* call, const std::string& args = {}) {
    // Every call is logged, including ones that then fail. Rules are tried in order by call name,
    // and a matching rule passes its first skip calls, then answers its status up to count times
    // (0 means without limit). With skip 1 and count 2, call 1 passes, calls 2 and 3 get the
    // status, and call 4 passes. The loop is bounded by osbdm_seen, so only rules added through
    // add_osbdm_status take part.
    p.osbdm_calls.push_back(args.empty() ? std::string(call) : std::string(call) + " " + args);
    const auto& list = p.cfg.osbdm.statuses;
    for (std::size_t i = 0; i < list.size() && i < p.osbdm_seen.size(); ++i) {
        if (list[i].call != call) continue;
        if (++p.osbdm_seen[i] <= list[i].skip) continue;
        if (list[i].count != 0 && p.osbdm_applied[i] >= list[i].count) continue;
        ++p.osbdm_applied[i];
        return list[i].status;
    }
    return PODSIM_OSBDM_OK;
}

// The board tunes its own BDM clock to the target's, as close as its divider allows.
void sync_speed(Pod& p) {
    // A target at 0 Hz leaves the divider alone. The divider is base/target rounded, clamped to
    // 1..65536 and stored minus one. With base 48 MHz and target 8 MHz, the divider is 6 and
    // io_delay is 5.
    const std::uint32_t target = target_bdm_hz(p);
    if (target == 0) return;
    const long divider = std::lround(double(p.cfg.base_hz) / double(target));
    p.io_delay = std::uint16_t(std::max(1L, std::min(divider, 0x10000L)) - 1);
}

std::uint32_t board_hz(const Pod& p) {
    // Inverts the divider: io_delay 5 on 48 MHz gives 8 MHz.
    return std::uint32_t(double(p.cfg.base_hz) / (double(p.io_delay) + 1.0));
}

std::uint8_t dead_byte(const Pod& p) {
    // What reads answer when the link is down: 0xFF with the target powered and out of reset,
    // otherwise 0x00.
    return target_powered(p) && !p.t.in_reset_line ? 0xFF : 0x00;
}

// Numbers 0..4 are D, X, Y, SP and PC; any other number gives null, which block_access answers
// with FAILED.
std::uint16_t* cpu_register(Pod& p, std::uint32_t n) {
    switch (n) {
    case 0:
        return &p.t.cpu.d;
    case 1:
        return &p.t.cpu.x;
    case 2:
        return &p.t.cpu.y;
    case 3:
        return &p.t.cpu.sp;
    case 4:
        return &p.t.cpu.pc;
    default:
        return nullptr;
    }
}

// Decimal values separated by spaces, used for the call log.
std::string args_text(std::initializer_list<std::uint64_t> values) {
    std::string s;
    for (std::uint64_t v : values) {
        if (!s.empty()) s += ' ';
        s += std::to_string(v);
    }
    return s;
}

// --- the library's functions -----------------------------------------------------------------------

std::uint16_t sim_DLL_VERSION() {
    return 0x0100;
}

std::uint8_t sim_init() {
    // Answers the board count capped at 255, not a status.
    return std::uint8_t(std::min<std::size_t>(boards(false).size(), 0xFF));
}

std::uint8_t sim_open(std::uint8_t index) {
    const std::vector<int> v = boards(false);
    // An index out of range fails before injected, so it never appears in the call log.
    if (index >= v.size()) return PODSIM_OSBDM_FAILED;
    Pod& p = pod_at(v[index]);
    if (std::uint8_t s = injected(p, "osbdm_open", args_text({index}))) return s;
    // Opening a debug board drops any bootloader selection; the speed is then tuned to the target.
    state().osbdm_open = v[index];
    state().osbdm_bootloader_open = -1;
    p.open = true;
    sync_speed(p);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_close() {
    // Clears the open flag of both selections, then both selections.
    for (int i : {state().osbdm_open, state().osbdm_bootloader_open})
        if (i >= 0 && std::size_t(i) < state().pods.size()) state().pods[std::size_t(i)]->open = false;
    state().osbdm_open = -1;
    state().osbdm_bootloader_open = -1;
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_init_hardware() {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_init_hardware")) return s;
    // Re-tunes the board's clock to the target, as open does.
    sync_speed(*p);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_special_feature(std::uint8_t sub, std::uint32_t* length, std::uint8_t* data,
                                 std::uint32_t capacity) {
    Pod* p = open_board();
    // These failures happen before logging and recording.
    if (!p || !length || (!data && *length != 0)) return PODSIM_OSBDM_FAILED;
    CommandRecord rec;
    rec.time_us = now_us();
    // Recorded like a pod command: 07, the sub-command, then the caller's bytes.
    rec.payload = {POD_EXT, sub};
    rec.payload.insert(rec.payload.end(), data, data + *length);
    if (std::uint8_t s = injected(*p, "osbdmAPI_exchange_special_feature_command", hex(rec.payload))) {
        // An injected status is recorded as not executed, with no reply.
        rec.executed = false;
        p->record.push_back(rec);
        return s;
    }
    if (std::find(std::begin(kFeatures), std::end(kFeatures), sub) == std::end(kFeatures)) {
        violation(*p, "unknown special feature " + hex(rec.payload));
        rec.executed = false;
        p->record.push_back(rec);
        return PODSIM_OSBDM_UNKNOWN;
    }
    target_sync(*p);
    // Every known feature syncs the target, but only FEATURE_SYNC re-tunes the speed.
    if (sub == FEATURE_SYNC) sync_speed(*p);
    const std::vector<std::uint8_t>& reply = p->cfg.osbdm.feature_reply;
    // The configured reply is given whatever the request; if it is too large, length becomes 0 and
    // the call answers NO_ROOM.
    if (reply.size() > capacity) {
        violation(*p, "special feature reply larger than the buffer: " + hex(rec.payload));
        *length = 0;
        rec.executed = false;
        p->record.push_back(rec);
        return PODSIM_OSBDM_NO_ROOM;
    }
    // The reply overwrites the caller's bytes in place.
    std::copy(reply.begin(), reply.end(), data);
    *length = std::uint32_t(reply.size());
    rec.reply = {ACK};
    rec.reply.insert(rec.reply.end(), reply.begin(), reply.end());
    p->record.push_back(rec);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_get_version(std::uint8_t* buffer) {
    Pod* p = open_board();
    // Works on a debug board or a bootloader board, the debug board first.
    if (!p) p = bootloader_board();
    if (!p || !buffer) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_get_version")) return s;
    const OsbdmBoard& o = p->cfg.osbdm;
    // Bytes 0 and 1 are fixed; bytes 2..9 are the board's eight configured version bytes.
    const std::uint8_t v[10] = {0x00,
                                0x01,
                                o.hardware_version,
                                o.software_version,
                                o.build_version,
                                o.target_type,
                                o.firmware_type,
                                o.build_revision,
                                o.board_id,
                                o.osbdm_id};
    std::memcpy(buffer, v, sizeof v);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_set_speed(std::uint32_t half_khz) {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_set_speed", args_text({half_khz}))) return s;
    // A zero speed is checked after logging, so it still appears in the call log. With base 48
    // MHz, 16000 (8 MHz) gives divider 6. The speed is kept only as io_delay, so 15000 rounds 6.4
    // to 6 and sim_get_speed then answers 16000.
    if (half_khz == 0) return PODSIM_OSBDM_FAILED;
    const long divider = std::lround(double(p->cfg.base_hz) / (double(half_khz) * 500.0));
    p->io_delay = std::uint16_t(std::max(1L, std::min(divider, 0x10000L)) - 1);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_get_speed(std::uint32_t* half_khz) {
    Pod* p = open_board();
    if (!p || !half_khz) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_get_speed")) return s;
    *half_khz = std::uint32_t(std::lround(board_hz(*p) / 500.0));
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_target_reset(std::uint8_t mode) {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_target_reset", args_text({mode}))) return s;
    // Only mode 2 resets into background; any other mode resets with the target running.
    target_reset(*p, mode == RESET_INTO_BACKGROUND);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_target_halt() {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_target_halt")) return s;
    target_sync(*p);
    // With the link down, the call answers OK without any effect on the target.
    if (!link_ok(*p)) return PODSIM_OSBDM_OK; // the board's BACKGROUND goes nowhere
    bd_write(*p, BDM_STATUS, std::uint8_t(bd_read(*p, BDM_STATUS) | ST_ENBDM));
    target_background(*p);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_target_go() {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_target_go")) return s;
    target_sync(*p);
    // Go takes effect only with the link up; either way the call answers OK.
    if (link_ok(*p)) target_go(*p);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_target_step() {
    Pod* p = open_board();
    if (!p) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_target_step")) return s;
    // Steps only with the link up and the target halted; otherwise it answers OK without effect.
    // Unlike halt and go, it does not sync the target first.
    if (link_ok(*p) && p->t.state == RunState::Halted) cpu12_step(*p);
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_bootloader_open(std::uint8_t index) {
    const std::vector<int> v = boards(true);
    if (index >= v.size()) return PODSIM_OSBDM_FAILED;
    Pod& p = pod_at(v[index]);
    if (std::uint8_t s = injected(p, "osbdm_bootloader_open_device", args_text({index}))) return s;
    // Opening the bootloader drops the debug selection, so debug calls fail until a board is
    // opened again.
    state().osbdm_open = -1;
    state().osbdm_bootloader_open = v[index];
    p.open = true;
    return PODSIM_OSBDM_OK;
}

// The bootloader reaches the board's own memory (its firmware).
bool firmware_range(std::uint32_t address, std::uint64_t length) {
    // The sum is taken in 64 bits so it cannot wrap. The end is exclusive: address 0xFFF0 with
    // length 16 fits, and 17 does not.
    return std::uint64_t(address) + length <= 0x10000;
}

std::uint8_t sim_bootloader_erase(std::uint32_t first, std::uint32_t last) {
    Pod* p = bootloader_board();
    // last - first + 1 is computed in 64 bits, so even 0..0xFFFFFFFF cannot wrap before the range
    // check.
    if (!p || last < first || !firmware_range(first, std::uint64_t(last) - first + 1))
        return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_bootloader_erase_flash_block", args_text({first, last})))
        return s;
    std::fill(p->podmem.begin() + first, p->podmem.begin() + last + 1, std::uint8_t(0xFF));
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_bootloader_program(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
    Pod* p = bootloader_board();
    if (!p || !data || !firmware_range(address, length)) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_bootloader_program_flash_block", args_text({address, length})))
        return s;
    // Programming the same byte with 0xF0 and then 0x0F leaves 0x00; only an erase sets bits
    // again.
    for (std::uint32_t i = 0; i < length; ++i)
        p->podmem[address + i] &= data[i]; // flash: programming only clears bits
    return PODSIM_OSBDM_OK;
}

std::uint8_t sim_bootloader_verify(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
    Pod* p = bootloader_board();
    if (!p || !data || !firmware_range(address, length)) return PODSIM_OSBDM_FAILED;
    if (std::uint8_t s = injected(*p, "osbdm_bootloader_verify_flash_block", args_text({address, length})))
        return s;
    // A byte mismatch answers VERIFY_FAILED, not FAILED; a length of 0 verifies OK.
    return std::equal(data, data + length, p->podmem.begin() + address) ? PODSIM_OSBDM_OK
                                                                        : PODSIM_OSBDM_VERIFY_FAILED;
}

// One access of n bytes in a memory space; 16-bit items low byte first.
std::uint8_t block_access(const char* call, std::uint8_t type, std::uint8_t width, std::uint32_t address,
                          std::uint8_t* in, const std::uint8_t* out, std::uint32_t count) {
    Pod* p = open_board();
    // Reads pass in and writes pass out; the wrappers give exactly one of them.
    if (!p || (!in && !out)) return PODSIM_OSBDM_FAILED;
    // Logging and injection come before the width check, so a call with a bad width still shows in
    // the log.
    if (std::uint8_t s = injected(*p, call, args_text({type, width, address, count}))) return s;
    if ((width != 8 && width != 16) || (width == 16 && (count & 1))) return PODSIM_OSBDM_FAILED;
    target_sync(*p);
    // The link is checked once after the sync. With the link down, reads get dead_byte and writes
    // are dropped, both answering OK.
    const bool ok = link_ok(*p);
    // The address is cut to 16 bits, so a block wraps within 64K.
    const std::uint16_t a = std::uint16_t(address);
    switch (type) {
    case PODSIM_OSBDM_MEMORY:
        if (width == 16 && (a & 1)) violation(*p, std::string(call) + ": 16-bit access at an odd address");
        for (std::uint32_t i = 0; i < count; ++i) {
            // A 16-bit item: its low byte (the higher address) first.
            const std::uint16_t at = std::uint16_t(width == 16 ? (a + (i ^ 1u)) : (a + i));
            if (in)
                in[i] = ok ? mem_read(*p, at) : dead_byte(*p);
            else if (ok)
                mem_write(*p, at, out[i]);
        }
        // Called once per block, with the block's start address and byte count.
        if (out && ok) after_host_write(*p, a, count);
        return PODSIM_OSBDM_OK;
    case PODSIM_OSBDM_BDM_SPACE:
        // BDM space ignores the width: bytes go in address order.
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint16_t at = std::uint16_t(a + i);
            if (in)
                in[i] = ok ? bd_read(*p, at) : dead_byte(*p);
            else if (ok)
                bd_write(*p, at, out[i]);
        }
        return PODSIM_OSBDM_OK;
    case PODSIM_OSBDM_CPU_REGISTER: {
        std::uint16_t* r = cpu_register(*p, address);
        // A register takes exactly one 16-bit item; byte 0 is its low byte.
        if (!r || width != 16 || count != 2) return PODSIM_OSBDM_FAILED;
        // On a running target the violation is reported, but the call answers OK: reads get dead
        // bytes and writes are dropped.
        if (p->t.state != RunState::Halted) {
            violation(*p, std::string(call) + ": register access while the target runs");
            if (in) in[0] = in[1] = dead_byte(*p);
            return PODSIM_OSBDM_OK;
        }
        if (in) {
            in[0] = ok ? std::uint8_t(*r) : dead_byte(*p);
            in[1] = ok ? std::uint8_t(*r >> 8) : dead_byte(*p);
        } else if (ok) {
            *r = std::uint16_t(out[0] | (out[1] << 8));
        }
        return PODSIM_OSBDM_OK;
    }
    default:
        return PODSIM_OSBDM_FAILED;
    }
}

std::uint8_t sim_write_block(std::uint8_t type, std::uint8_t width, std::uint32_t address,
                             const std::uint8_t* data, std::uint32_t count) {
    return block_access("osbdm_write_block", type, width, address, nullptr, data, count);
}

std::uint8_t sim_read_block(std::uint8_t type, std::uint8_t width, std::uint32_t address, std::uint8_t* data,
                            std::uint32_t count) {
    return block_access("osbdm_read_block", type, width, address, data, nullptr, count);
}

std::uint8_t sim_write_fill(std::uint8_t type, std::uint8_t width, std::uint32_t address,
                            const std::uint8_t* value, std::uint32_t count) {
    // Only 8-bit fills are allowed; the value is repeated into count bytes and logged under the
    // fill's own name.
    if (!value || width != 8) return PODSIM_OSBDM_FAILED;
    std::vector<std::uint8_t> bytes(count, *value);
    return block_access("osbdm_write_fill", type, width, address, nullptr, bytes.data(), count);
}

template <class F> void* as_void(F f) {
    // Converts a function pointer to void* for the table; C++ supports this conversion
    // conditionally.
    return reinterpret_cast<void*>(f);
}

const std::vector<Entry>& entries() {
    // Maps each export name to its function, built once on first use.
    static const std::vector<Entry> e = {
        {"osbdm_DLL_VERSION", as_void(&sim_DLL_VERSION)},
        {"osbdm_open", as_void(&sim_open)},
        {"osbdm_close", as_void(&sim_close)},
        {"osbdm_init", as_void(&sim_init)},
        {"osbdm_init_hardware", as_void(&sim_init_hardware)},
        {"osbdmAPI_exchange_special_feature_command", as_void(&sim_special_feature)},
        {"osbdm_get_version", as_void(&sim_get_version)},
        {"osbdm_set_speed", as_void(&sim_set_speed)},
        {"osbdm_get_speed", as_void(&sim_get_speed)},
        {"osbdm_target_reset", as_void(&sim_target_reset)},
        {"osbdm_target_halt", as_void(&sim_target_halt)},
        {"osbdm_target_go", as_void(&sim_target_go)},
        {"osbdm_target_step", as_void(&sim_target_step)},
        {"osbdm_bootloader_open_device", as_void(&sim_bootloader_open)},
        {"osbdm_bootloader_erase_flash_block", as_void(&sim_bootloader_erase)},
        {"osbdm_bootloader_program_flash_block", as_void(&sim_bootloader_program)},
        {"osbdm_bootloader_verify_flash_block", as_void(&sim_bootloader_verify)},
        {"osbdm_write_block", as_void(&sim_write_block)},
        {"osbdm_read_block", as_void(&sim_read_block)},
        {"osbdm_write_fill", as_void(&sim_write_fill)},
    };
    return e;
}

// The types of podsim/osbdm.h are the ones the entries have.
static_assert(std::is_same_v<decltype(&sim_special_feature), osbdmAPI_exchange_special_feature_command_fn>);
static_assert(std::is_same_v<decltype(&sim_read_block), osbdm_read_block_fn>);
static_assert(std::is_same_v<decltype(&sim_write_block), osbdm_write_block_fn>);
static_assert(std::is_same_v<decltype(&sim_get_speed), osbdm_get_speed_fn>);

} // namespace

void* osbdm_symbol(const char* name) {
    // Looks the name up in the table through find_entry.
    return find_entry(entries(), name);
}

const std::vector<const char*>& osbdm_names() {
    // Built once from the same table, in table order.
    static const std::vector<const char*> names = entry_names(entries());
    return names;
}

void add_osbdm_status(int pod, const OsbdmStatus& status) {
    // Pushes the rule's two counters in step with it, so that index i matches across all three
    // lists. A rule added mid-run counts from its next matching call.
    Pod& p = pod_at(pod);
    p.cfg.osbdm.statuses.push_back(status);
    p.osbdm_seen.push_back(0);
    p.osbdm_applied.push_back(0);
}

const std::vector<std::string>& osbdm_calls(int pod) {
    // Returns the live log, which keeps growing with later calls.
    return pod_at(pod).osbdm_calls;
}

std::vector<std::uint8_t> pod_memory(int pod, std::uint32_t address, std::size_t count) {
    const Pod& p = pod_at(pod);
    std::vector<std::uint8_t> out;
    // Stops at the end of podmem, so fewer than count bytes may come back.
    for (std::size_t i = 0; i < count && address + i < p.podmem.size(); ++i)
        out.push_back(p.podmem[address + i]);
    return out;
}

} // namespace podsim
