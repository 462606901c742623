/*
 * Carries out BDM operations (status, memory, registers, GO, block transfers) over the current
 * link channel from `ch()`. Each single operation sits in a do/while that repeats it until
 * `bdm_check_link` returns true. `bdm_check_link` returns true for a good link, a stop, or a call
 * made during recovery. Otherwise it runs the reopen-and-reconnect loop and returns false, so the
 * caller sends the operation again. All state lives in `g_bdm`: `HS_ERROR` of 0 marks a failed
 * link, after which puts, exchanges and reply reads send nothing. `target_changes_sent` counts
 * writes and GOs handed to a good link. `init_bdm` must run before use, and the register readers
 * fill the engine's MCU register state.
 */
#include "link/bdm.h"

#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/channel.h"
#include "link/link_loss.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "platform/clock.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <algorithm>

namespace targetlink {
namespace {

// Module state shared by every function here; `init_bdm` and `shutdown_bdm` replace it with a
// default `BdmState`.
BdmState g_bdm;
// Upper bound of `wait_active_until_key`, in microseconds (120,000,000 us is 120 s);
// `set_wait_active_limit_us` changes it and `init_bdm` restores it.
std::uint64_t g_wait_active_limit_us = 120'000'000;

// Bits 8..15 of v, e.g. 0x1234 gives 0x12; `lo` gives bits 0..7, 0x34.
std::uint8_t hi(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

Channel& ch() {
    return link_channel();
}

// A zero `HS_ERROR` means failed whatever the stream reports; only a nonzero one defers to the
// channel's stream state.
bool link_is_good() {
    if (g_bdm.HS_ERROR == 0) return false;
    return ch().stream_good();
}

// The read is repeated after every recovery, so the word returned comes from the last, successful
// attempt.
std::uint16_t read_word_aligned(std::uint32_t address) {
    std::uint16_t w;
    do {
        w = ch().read_word(address);
    } while (!bdm_check_link());
    return w;
}

// A write or GO about to be handed to the pod; on a link already lost nothing goes out.
void count_target_change() {
    // No count on a link already failed, since nothing reaches the pod then.
    if (link_is_good()) ++g_bdm.target_changes_sent;
}

// Each attempt is counted, so a write repeated after a recovery counts twice.
void write_word_aligned(std::uint32_t address, std::uint16_t value) {
    do {
        count_target_change();
        ch().write_word(address, value);
    } while (!bdm_check_link());
}

std::uint16_t read_register(std::uint8_t opcode) {
    std::uint16_t w;
    do {
        w = ch().read_register(opcode);
    } while (!bdm_check_link());
    return w;
}

void write_register(std::uint8_t opcode, std::uint16_t value) {
    do {
        ch().write_register(opcode, value);
    } while (!bdm_check_link());
}

// When true, block reads are not split at 0xBF00/0xFF00 and those edges do not force the slow read
// path.
bool paging_blocks_split() {
    EngineView& e = engine_view();
    return e.paging_given() && !e.page_window_flag();
}

} // namespace

BdmState& bdm_state() {
    return g_bdm;
}

// `HS_ERROR` starts from the reload value 0xFFFF, nonzero, so the link is not treated as failed
// before its first use.
void init_bdm() {
    g_bdm = BdmState{};
    g_bdm.IO_DELAY_CNT = 0;
    g_bdm.hs_error_reload = 0xFFFF;
    g_bdm.lpt_handshake_count = 0x20;
    g_bdm.HS_ERROR = g_bdm.hs_error_reload;
    g_bdm.IO_DELAY_SET = false;
    // Every channel starts its next command from empty.
    for (const PodDriver* d : pod_drivers()) {
        if (d->link_reset) d->link_reset();
        d->unopened().drop_command();
    }
    // The open channel is dropped as well as each driver's unopened one, since it may hold a
    // partly assembled command.
    if (Channel* open = open_channel()) open->drop_command();
    g_bdm.RESET_DELAY = 0;
    g_wait_active_limit_us = 120'000'000;
}

void shutdown_bdm() {
    g_bdm = BdmState{};
}

void set_wait_active_limit_us(std::uint64_t us) {
    g_wait_active_limit_us = us;
}

// ---- command assembly ----

namespace {
// A stop gave an exchange up: nothing is sent, and the link is not recovered, for the rest of the run or,
// after halbrook's ESC, of the command.
bool held_at_stop() {
    return g_bdm.given_up_at_stop || engine::runtime.link_left_at_stop;
}
} // namespace

void bdm_put_byte(std::uint8_t b) {
    // A stop that gave the link up forces `HS_ERROR` to 0, so this byte and the following exchange
    // send nothing.
    if (held_at_stop()) g_bdm.HS_ERROR = 0;
    if (g_bdm.HS_ERROR == 0) return;
    ch().put(b);
}

// Uses the channel's own command timeout; the slow variant below uses `EXEC_SLOW_TIMEOUT_MS`
// instead.
void bdm_send_and_execute(std::uint8_t b) {
    bdm_transport_exchange(b, ch().command_timeout_ms());
}
void bdm_send_and_execute_slow(std::uint8_t b) {
    bdm_transport_exchange(b, EXEC_SLOW_TIMEOUT_MS);
}

// The code replaces `sap_pod_command_code` for this one exchange only and is restored after it;
// the int argument is ignored.
void bdm_send_and_execute_auto(std::uint8_t b, std::uint8_t code, int) {
    const std::uint8_t saved = g_bdm.sap_pod_command_code;
    g_bdm.sap_pod_command_code = code;
    bdm_transport_exchange(b, ch().command_timeout_ms());
    g_bdm.sap_pod_command_code = saved;
}

void bdm_send_and_execute_timeout(std::uint8_t b, std::uint8_t code, int timeout_ms) {
    const std::uint8_t saved = g_bdm.sap_pod_command_code;
    g_bdm.sap_pod_command_code = code;
    bdm_transport_exchange(b, timeout_ms);
    g_bdm.sap_pod_command_code = saved;
}

// The third argument is ignored: the timeout is always `EXEC_SLOW_TIMEOUT_MS`.
void bdm_send_and_execute_slow3(std::uint8_t b, std::uint8_t code, int) {
    bdm_send_and_execute_timeout(b, code, EXEC_SLOW_TIMEOUT_MS);
}

// All execute variants end here, so a failed link discards the bytes put so far instead of
// executing them.
void bdm_transport_exchange(std::uint8_t b, int timeout_ms) {
    if (g_bdm.HS_ERROR == 0) {
        // Nothing was put either; start the next command from empty.
        ch().drop_command();
        return;
    }
    ch().execute(b, timeout_ms);
}

// ---- reply readers ----

std::uint8_t bdm_read_reply_byte() {
    // Cleared first so a failed link returns 0; otherwise the low byte of `bdm_result` as left by
    // the channel's `reply_byte` is returned.
    g_bdm.bdm_result = 0;
    if (g_bdm.HS_ERROR == 0) {
        link_trace("- : ALREADY ERROR HS_ERROR=0!!!!!!!!!!!!!!!!!!");
        return 0;
    }
    ch().reply_byte();
    return static_cast<std::uint8_t>(g_bdm.bdm_result);
}

void bdm_read_reply_word() {
    if (g_bdm.HS_ERROR == 0) return;
    ch().reply_word();
}

// False on a failed link without touching dest; otherwise the channel's result.
bool bdm_read_reply_bytes(std::uint8_t* dest, std::size_t n) {
    if (g_bdm.HS_ERROR == 0) return false;
    return ch().reply_bytes(dest, n);
}

std::uint16_t bdm_reply_bytes_available() {
    return ch().reply_available();
}

std::string bdm_read_reply_record(std::size_t max) {
    return ch().reply_record(max);
}

// ---- link check and recovery ----

namespace {
// Sets `recovering` for its scope, so link checks made by the commands a recovery sends return
// true instead of starting a nested recovery.
struct RecoveryGuard {
    RecoveryGuard() { g_bdm.recovering = true; }
    ~RecoveryGuard() { g_bdm.recovering = false; }
};
} // namespace

// Asks the recovery handler for a port and opens it; true only when that port ended up open. Abort
// or cancel terminates the program instead.
bool reopen_chosen_port(std::uint16_t port) {
    // Before the user is asked or the run ends: which port, and what was lost. The reopen loop also
    // comes here for a failed register test, over a link that still answers.
    if (!link_is_good()) report_link_loss(port);
    // What the running command must still say (a serial number that may be in flash, preserved data not
    // back) comes here too, whatever the user then answers or the run ends with.
    shell::write_halt_note();
    const RecoveryChoice choice = link_recovery().link_lost();
    if (choice.result == RECOVERY_ABORT || choice.result == RECOVERY_CANCEL) {
        shell::program_state.program_terminating = true;
        shell::terminate_program();
    }
    bool open = false;
    if (choice.port_opened) {
        // The answer opened the chosen port itself: a second open would repeat its settle time or claim.
        open = hub_state().port_open && hub_state().open_port_number == choice.port;
    } else {
        // A lost USB handle is not reused: the port is opened afresh.
        close_port_driver();
        // A choice of port 0 falls back to the port that was lost.
        open = LOAD_PORT_DRIVER(choice.port != 0 ? choice.port : port);
    }
    if (!open) {
        shell::writeln_status("Unable to open specified port.");
    }
    return open;
}

bool bdm_link_is_good() {
    return link_is_good();
}

namespace {
// Acts only when a stop came for this kind of wait. It fails the link, then either marks the run
// as given up or, when the program goes on, leaves the link failed for the next command.
void give_up_at_stop(engine::LowerWait kind) {
    if (!engine::lower_wait_stop_came(kind)) return;
    g_bdm.HS_ERROR = 0;
    if (engine::lower_wait_stop_ends_run()) {
        g_bdm.given_up_at_stop = true;
    } else {
        // The program goes on: once the command has ended the link is failed (a late reply would be
        // taken for the next one's), and its next use recovers it as any failed link, saying what was
        // lost then.
        if (kind == engine::LowerWait::exchange) note_link_loss(LinkLoss::no_answer);
        engine::runtime.link_left_at_stop = true;
    }
    engine::take_lower_wait_stop();
}
} // namespace

// Called while a reply is awaited, so a stop during an exchange fails the link there.
void bdm_reply_wait_poll() {
    give_up_at_stop(engine::LowerWait::exchange);
}

void bdm_reply_wait_pause(std::uint64_t us) {
    platform::sleep_us(us);
    bdm_reply_wait_poll();
}

void bdm_stop_before_link_loss() {
    give_up_at_stop(engine::LowerWait::failed);
}

// True ends the caller's retry loop; false means the link was recovered and the caller must repeat
// its operation.
bool bdm_check_link() {
    if (held_at_stop()) {
        g_bdm.HS_ERROR = 0;
        return true;
    }
    if (link_is_good()) return true;
    // Inside a recovery the commands it sends only fail; the recovery loop looks at the outcome.
    if (g_bdm.recovering) return true;
    // The exchange failed while a stop was on its way: the stop, never a lost link.
    bdm_stop_before_link_loss();
    // Resets counted before recovery, compared afterwards to tell whether recovery reset the
    // target.
    const std::uint32_t resets_before = pod_state().target_resets;
    {
        RecoveryGuard guard;
        // Taken once: a failed open leaves 0 (or 21) as the open port number.
        const std::uint16_t port = hub_state().open_port_number;
        // Repeats until the link is good; a failed reopen asks again, using the same lost port as
        // fallback.
        for (;;) {
            if (shell::program_state.program_terminating) shell::terminate_program();
            bdm_stop_before_link_loss();
            if (!reopen_chosen_port(port)) continue;
            reinitialize_link();
            connect_at_current_speed();
            if (link_is_good()) break;
        }
    }
    // Repeating the lost operation on a target that was reset would act on a state that is gone.
    if (pod_state().target_resets != resets_before) engine_view().target_reset_by_recovery();
    return false;
}

// ---- BDM status ----

void bdm_read_status_raw() {
    g_bdm.bdm_result = ch().read_bd_byte(BDM_STATUS_ADDR);
}

std::uint8_t bdm_read_status() {
    bdm_read_status_raw();
    std::uint8_t s = static_cast<std::uint8_t>(g_bdm.bdm_result);
    // Plausible means bit 0 clear and the top two bits 10 or 11, e.g. 0xC8 passes while 0x40 and
    // 0x81 do not.
    const bool plausible = (s & 0x01) == 0 && ((s & 0xC0) == 0x80 || (s & 0xC0) == 0xC0);
    if (plausible || g_bdm.HS_ERROR == 0) return s;
    PodState& pod = pod_state();
    // In sync clock mode the target frequency is measured anew, `IO_DELAY_CNT` recomputed and sent
    // to the pod, then the status is read once more; a zero frequency keeps the first reading.
    if (pod.sync_clock_mode) {
        const std::uint32_t f = get_target_frequency_retry(10);
        if (f != 0) {
            g_bdm.IO_DELAY_CNT = compute_io_delay_cnt(f, pod.pod_delay_count, pod.pod_clock_khz);
            send_pod_timing();
            bdm_read_status_raw();
            s = static_cast<std::uint8_t>(g_bdm.bdm_result);
        }
    } else if (pod.link_synchronised && pod.pll_switch_in_progress) {
        check_target_frequency_change();
        bdm_read_status_raw();
        s = static_cast<std::uint8_t>(g_bdm.bdm_result);
    }
    return s;
}

// Each call is a fresh status read, with the recovery of `bdm_read_status` for an implausible
// value.
bool bdm_is_active() {
    return (bdm_read_status() & BDM_STATUS_BDMACT) != 0;
}

void bdm_write_status(std::uint8_t value) {
    do {
        ch().write_bd_byte(BDM_STATUS_ADDR, value, value);
    } while (!bdm_check_link());
}

std::uint8_t bdm_read_bd_byte(std::uint32_t address) {
    std::uint16_t w;
    do {
        w = ch().read_bd_byte(address);
    } while (!bdm_check_link());
    const std::uint8_t b = lo(w);
    g_bdm.bdm_result = b;
    return b;
}

// `target_halted` is cleared before GO is sent, and GO counts as a target change like a write.
void bdm_go() {
    g_bdm.target_halted = false;
    do {
        count_target_change();
        ch().go();
    } while (!bdm_check_link());
}

// Three ways in: top two status bits both set goes straight to waiting, then the channel's own
// halt, then ENBDM set in the status followed by the BACKGROUND command.
bool bdm_enter_background() {
    if (pod_firmware_refused()) return false;
    std::uint8_t s = bdm_read_status();
    if ((s & 0xC0) == 0xC0) return bdm_wait_active();
    if (ch().halt()) return bdm_wait_active();
    do {
        s = bdm_read_status() | BDM_STATUS_ENBDM;
        bdm_write_status(s);
        // Pod firmware 4.0 to 4.6 gets 10 us between the status write and BACKGROUND.
        if (g_bdm.pod_firmware_major == 4 && g_bdm.pod_firmware_minor < 7) platform::delay_us(10);
        bdm_send_and_execute(BDM_BACKGROUND);
    } while (!bdm_check_link());
    return bdm_wait_active();
}

bool bdm_wait_active() {
    g_bdm.bdm_result = 0;
    bool active = false;
    // At most 200 status reads with no pause between them.
    for (int i = 0; i < 200; ++i) {
        if (bdm_is_active()) {
            active = true;
            break;
        }
        // A dead link gives stale status: stop asking.
        if (g_bdm.HS_ERROR == 0) break;
    }
    if (!active) return false;
    PodState& pod = pod_state();
    // With a PLL switch under way, CLKSW is set in the status and the frequency change is checked
    // once BDM is active.
    if (pod.pll_switch_in_progress) {
        bdm_write_status(bdm_read_status() | BDM_STATUS_CLKSW);
        check_target_frequency_change();
    }
    pod.link_synchronised = true;
    return true;
}

// Waits for BDM active until a key, a dead link or the wait limit; true when active.
static bool wait_active_until_key() {
    // Cleared so callers reading `bdm_result` after a timeout do not see an earlier value.
    g_bdm.bdm_result = 0;
    const std::uint64_t start = platform::now_us();
    for (;;) {
        if (bdm_is_active()) return true;
        if (engine::key_pressed()) return false;
        if (g_bdm.HS_ERROR == 0) return false;
        // Unsigned elapsed time since start; ends the wait once it passes the limit.
        if (platform::now_us() - start > g_wait_active_limit_us) return false;
    }
}

void bdm_wait_active_or_key() {
    wait_active_until_key();
}

// After a keypress, polls up to count/2 more times at 1 ms or longer each until active or the link
// fails, e.g. count 500 gives at most 250 polls.
void bdm_wait_active_cancelable(int count) {
    int n = count / 2;
    if (wait_active_until_key()) return;
    // Nothing more when the wait ended without a key: active, a dead link or the time limit.
    if (!shell::program_state.key_available) return;
    shell::write_status(" Canceling ... ");
    while (n > 0 && (g_bdm.bdm_result & BDM_STATUS_BDMACT) == 0 && g_bdm.HS_ERROR != 0) {
        platform::sleep_us(1000); // a poll: it may last longer, nobody needs it exact
        --n;
        g_bdm.bdm_result = bdm_read_status();
    }
}

// ---- memory ----

std::uint8_t bdm_read_byte(std::uint32_t address) {
    std::uint16_t w;
    do {
        w = ch().read_byte(address);
    } while (!bdm_check_link());
    const std::uint8_t b = lo(w);
    g_bdm.bdm_result = b;
    return b;
}

std::uint16_t bdm_read_word(std::uint32_t address) {
    // An odd address takes the low byte of the word before and the high byte of the next: at
    // 0x1001 with words 0xAABB at 0x1000 and 0xCCDD at 0x1002, ((0xAABB << 8) + 0xCC) & 0xFFFF
    // gives 0xBBCC.
    if ((address & 1) == 0) {
        const std::uint16_t w = read_word_aligned(address);
        g_bdm.bdm_result = w;
        return w;
    }
    const std::uint32_t w1 = read_word_aligned(address - 1);
    const std::uint32_t w2 = read_word_aligned(address + 1);
    const std::uint16_t w = static_cast<std::uint16_t>(((w1 << 8) + (w2 >> 8)) & 0xFFFF);
    g_bdm.bdm_result = w;
    return w;
}

// High word first: bytes at address and address+1 form bits 16..31.
std::uint32_t bdm_read_long(std::uint32_t address) {
    const std::uint32_t high = bdm_read_word(address);
    const std::uint32_t low = bdm_read_word(address + 2);
    const std::uint32_t v = (high << 16) + low;
    g_bdm.bdm_result = v;
    return v;
}

// Only the low byte of value is written.
void bdm_write_byte(std::uint32_t address, std::uint16_t value) {
    do {
        count_target_change();
        ch().write_byte(address, lo(value));
    } while (!bdm_check_link());
}

// An odd write is two read-modify-writes: 0x1234 at 0x1001 puts 0x12 into the low byte of the word
// at 0x1000 and 0x34 into the high byte of the word at 0x1002.
void bdm_write_word(std::uint32_t address, std::uint16_t value) {
    if ((address & 1) == 0) {
        write_word_aligned(address, value);
        return;
    }
    const std::uint16_t w1 = read_word_aligned(address - 1);
    write_word_aligned(address - 1, static_cast<std::uint16_t>((w1 & 0xFF00) | (value >> 8)));
    const std::uint16_t w2 = read_word_aligned(address + 1);
    write_word_aligned(address + 1, static_cast<std::uint16_t>((w2 & 0x00FF) | ((value << 8) & 0xFF00)));
}

void bdm_write_long(std::uint32_t address, std::uint32_t value) {
    bdm_write_word(address, static_cast<std::uint16_t>(value >> 16));
    bdm_write_word(address + 2, static_cast<std::uint16_t>(value & 0xFFFF));
}

// ---- blocks ----

namespace {

// X as it was before a block that takes its address from it.
struct SavedX {
    bool active = false;
    std::uint16_t x = 0;
};

// Only for channels that take a block's address from X: X is saved and set to address - 2, e.g.
// 0x1FFE for 0x2000; `restore_x` writes the saved value back.
SavedX point_x_at(std::uint32_t address) {
    SavedX s;
    if (!ch().block_address_from_x()) return s;
    s.active = true;
    s.x = read_register(BDM_READ_X);
    write_register(BDM_WRITE_X, static_cast<std::uint16_t>(address - 2));
    return s;
}

void restore_x(const SavedX& s) {
    if (s.active) write_register(BDM_WRITE_X, s.x);
}

void write_chunk(std::uint32_t address, const std::uint8_t* data, std::uint32_t size) {
    do {
        count_target_change();
        ch().write_chunk(address, data, size);
    } while (!bdm_check_link());
}

void read_chunk(std::uint32_t address, std::uint8_t* buffer, std::uint32_t size) {
    do {
        ch().read_chunk(address, buffer, size);
    } while (!bdm_check_link());
}

} // namespace

void bdm_write_block(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
    if (length == 0) return;
    // The channel's own block is counted as one change; when it declines, the count is put back so
    // the writes below count themselves.
    const std::uint64_t changes = g_bdm.target_changes_sent;
    count_target_change();
    if (ch().own_block(address, length, nullptr, data)) return;
    g_bdm.target_changes_sent = changes; // the channel left the block to the writes below
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    bool fast = true;
    bool inactive = false;
    // Without a channel that writes any block, the fast path is dropped for firmware major 2, an
    // end past 0xFF00, a range reaching 0xBF00..0xBFFF, no block capability, or an inactive target
    // on a channel that cannot write blocks while running.
    if (!ch().writes_any_block()) {
        if (g_bdm.pod_firmware_major == 2) fast = false;
        if (end > 0xFF00) fast = false;
        // E.g. address 0xBE00, length 0x200: end 0xC000 reaches 0xBF00 and the start is at most
        // 0xBFFF, so the slow path is used.
        if (address <= 0xBFFF && end >= 0xBF00) fast = false;
        if (!g_bdm.block_capable) fast = false;
        inactive = !bdm_is_active();
        if (inactive && !ch().blocks_while_running()) fast = false;
    }
    // An odd start is aligned first in every case: the pod writes whole words.
    if (address & 1) {
        const std::uint16_t w = read_word_aligned(address - 1);
        write_word_aligned(address - 1, static_cast<std::uint16_t>((w & 0xFF00) | data[0]));
        ++address;
        ++data;
        --length;
    }
    if (length == 0) return;
    if (inactive || !fast) {
        // An odd tail is merged into the high byte of its word; a target that is inactive but
        // still fast goes on to the chunks with an even length.
        if (length & 1) {
            const std::uint32_t a = address + length - 1;
            const std::uint16_t w = read_word_aligned(a);
            write_word_aligned(a, static_cast<std::uint16_t>((data[length - 1] << 8) | (w & 0x00FF)));
            --length;
        }
        if (!fast) {
            // Slow path: one word per pair with data[i] as the high byte.
            for (std::uint32_t i = 0; i + 1 < length; i += 2)
                write_word_aligned(address + i, static_cast<std::uint16_t>(data[i] * 256u + data[i + 1]));
            return;
        }
    }
    if (length == 0) return;
    if (link_driver().block_write_chunk != 0) g_bdm.block_write_chunk = link_driver().block_write_chunk;
    // The driver's chunk size, when nonzero, replaces the stored one; it is made even and at least
    // 2, e.g. 0x41 gives 0x40 and 1 gives 2.
    const std::uint32_t chunk = std::max<std::uint32_t>(2, g_bdm.block_write_chunk & ~1u);
    const SavedX x = point_x_at(address);
    // An odd length on the fast path sends the last byte by itself before the chunks.
    if (length & 1) {
        bdm_write_byte(address + length - 1, data[length - 1]);
        --length;
    }
    std::uint32_t k = 0;
    // Full chunks, then the remainder: length 0x250 with chunk 0x100 sends two full chunks and
    // 0x50 bytes at offset 0x200; the product is computed in 64 bits.
    for (; (k + 1) * static_cast<std::uint64_t>(chunk) <= length; ++k)
        write_chunk(address + k * chunk, data + k * chunk, chunk);
    const std::uint32_t rest = length - k * chunk;
    if (rest > 0) write_chunk(address + k * chunk, data + k * chunk, rest);
    restore_x(x);
}

// Unless paging splits blocks, a range crossing 0xBF00 or 0xFF00 is read in two recursive parts,
// e.g. 0xBEF0, length 0x20 gives 0x10 bytes at 0xBEF0 and 0x10 at 0xBF00.
void bdm_read_block(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
    if (length == 0) return;
    if (!paging_blocks_split()) {
        const std::uint64_t last = static_cast<std::uint64_t>(address) + length - 1;
        for (const std::uint32_t edge : {0xBF00u, 0xFF00u}) {
            if (address < edge && last >= edge) {
                const std::uint32_t first = edge - address;
                bdm_read_block(address, first, buffer);
                bdm_read_block(edge, length - first, buffer + first);
                return;
            }
        }
    }
    bdm_read_block_segment(address, length, buffer);
}

void bdm_read_block_segment(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
    if (length == 0) return;
    // A channel that transfers the whole block itself leaves nothing to do here.
    if (ch().own_block(address, length, buffer, nullptr)) return;
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    bool fast = g_bdm.pod_firmware_major != 2;
    if (!paging_blocks_split()) {
        if (end > 0xFF00) fast = false;
        // Here the last byte (end - 1) is tested against 0xBF00, while the write path tests end.
        if (address <= 0xBFFF && end - 1 >= 0xBF00) fast = false;
    }
    if (!g_bdm.block_capable) fast = false;
    if (fast && !bdm_is_active()) fast = false;
    if (address & 1) {
        // An odd start reads the low byte of the preceding word.
        buffer[0] = lo(read_word_aligned(address - 1));
        ++address;
        ++buffer;
        --length;
    }
    if (!fast) {
        // Word by word; an odd last byte takes only the high byte of its word.
        for (std::uint32_t i = 0; i < length; i += 2) {
            const std::uint16_t w = read_word_aligned(address + i);
            buffer[i] = hi(w);
            if (i + 1 < length) buffer[i + 1] = lo(w);
        }
        return;
    }
    if (length == 0) return;
    if (link_driver().block_read_chunk != 0) g_bdm.block_read_chunk = link_driver().block_read_chunk;
    const std::uint32_t chunk = std::max<std::uint32_t>(2, g_bdm.block_read_chunk & ~1u);
    const SavedX x = point_x_at(address);
    if (length & 1) {
        // On the fast path an odd last byte is read on its own, leaving an even length for the
        // chunks.
        buffer[length - 1] = bdm_read_byte(address + length - 1);
        --length;
    }
    std::uint32_t k = 0;
    for (; (k + 1) * static_cast<std::uint64_t>(chunk) <= length; ++k)
        read_chunk(address + k * chunk, buffer + k * chunk, chunk);
    const std::uint32_t rest = length - k * chunk;
    if (rest > 0) read_chunk(address + k * chunk, buffer + k * chunk, rest);
    restore_x(x);
}

// ---- CPU registers ----

void bdm_read_page_register() {
    engine::TMCURegisters& r = engine::mcu_registers();
    // The page register is read only when paging is enabled, after PC.
    if (r.PagingEnabled()) r.SetPage(bdm_read_byte(r.PageRegisterAddress()));
}

void bdm_read_pc_sp() {
    engine::mcu_registers().SetPC(read_register(BDM_READ_PC));
    bdm_read_page_register();
    engine::mcu_state().reg_SP = read_register(BDM_READ_SP);
}

void bdm_read_cpu_registers() {
    bdm_read_pc_sp();
    engine::mcu_registers().SetCCR(bdm_read_bd_byte(BDM_CCR_ADDR));
    const std::uint16_t d = read_register(BDM_READ_D);
    engine::McuRegisterState& s = engine::mcu_state();
    // D holds A in its high byte and B in its low byte; CCR comes from a BD byte read, not a
    // register opcode.
    s.reg_A = d >> 8;
    s.reg_B = d & 0xFF;
    s.reg_X = read_register(BDM_READ_X);
    s.reg_Y = read_register(BDM_READ_Y);
}

void bdm_write_pc_sp() {
    engine::TMCURegisters& r = engine::mcu_registers();
    write_register(BDM_WRITE_PC, static_cast<std::uint16_t>(r.GetPC() & 0xFFFF));
    // The page byte is written between PC and SP, and only with paging enabled.
    if (r.PagingEnabled()) bdm_write_byte(r.PageRegisterAddress(), r.GetPage());
    write_register(BDM_WRITE_SP, static_cast<std::uint16_t>(engine::mcu_state().reg_SP & 0xFFFF));
}

void bdm_write_cpu_registers() {
    bdm_write_pc_sp();
    const std::uint8_t ccr = engine::mcu_registers().GetCCR();
    do {
        // CCR goes to its BD address with 0x00 as the third argument, where the status write
        // passes the value twice.
        ch().write_bd_byte(BDM_CCR_ADDR, ccr, 0x00);
    } while (!bdm_check_link());
    const engine::McuRegisterState& s = engine::mcu_state();
    write_register(BDM_WRITE_D, static_cast<std::uint16_t>(((s.reg_A & 0xFF) << 8) | (s.reg_B & 0xFF)));
    write_register(BDM_WRITE_X, static_cast<std::uint16_t>(s.reg_X & 0xFFFF));
    write_register(BDM_WRITE_Y, static_cast<std::uint16_t>(s.reg_Y & 0xFFFF));
}

std::uint16_t bdm_read_cpu_register(std::uint8_t read_opcode) {
    return read_register(read_opcode);
}
void bdm_write_cpu_register(std::uint8_t write_opcode, std::uint16_t value) {
    write_register(write_opcode, value);
}

// Thin entry points that forward to the BDM word and long accessors, odd addresses included.
std::uint16_t read_target_word(std::uint32_t address) {
    return bdm_read_word(address);
}
std::uint32_t read_target_long(std::uint32_t address) {
    return bdm_read_long(address);
}
void write_target_word(std::uint32_t address, std::uint16_t value) {
    bdm_write_word(address, value);
}
void write_target_long(std::uint32_t address, std::uint32_t value) {
    bdm_write_long(address, value);
}
// Intentionally empty: no action on target run.
void target_run_hook() {}

} // namespace targetlink
