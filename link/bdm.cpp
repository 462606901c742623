#include "link/bdm.h"

#include "engine/runtime/mcu_registers.h"
#include "engine/runtime/runtime.h"
#include "link/link_hooks.h"
#include "link/pod.h"
#include "link/pod_driver.h"
#include "link/ports.h"
#include "link/transports/channels.h"
#include "link/transports/parport.h"
#include "platform/clock.h"
#include "shell/program_state.h"
#include "shell/status.h"

#include <algorithm>

namespace targetlink {
namespace {

BdmState g_bdm;
std::uint64_t g_wait_active_limit_us = 120'000'000;

// How often a reply wait looks at the channel.
constexpr std::uint64_t kPollStepUs = 100;
constexpr std::uint64_t kReplyWaitUs = 1'000'000;

std::uint8_t hi(std::uint32_t v) {
    return static_cast<std::uint8_t>((v >> 8) & 0xFF);
}
std::uint8_t lo(std::uint32_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

void fail_link() {
    g_bdm.HS_ERROR = 0;
}

// One access of the OSBDM board; a failed call fails the link. 16-bit items travel low byte first.
std::uint16_t os_read(int space, int bits, std::uint32_t address) {
    if (g_bdm.HS_ERROR == 0) return static_cast<std::uint16_t>(g_bdm.bdm_result);
    std::uint8_t b[2] = {0, 0};
    OsbdmAccess* o = open_direct_access();
    if (!o || !o->read_block(space, bits, address, 1, b)) {
        fail_link();
        return static_cast<std::uint16_t>(g_bdm.bdm_result);
    }
    return bits == 8 ? b[0] : static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

void os_write(int space, int bits, std::uint32_t address, std::uint16_t value) {
    if (g_bdm.HS_ERROR == 0) return;
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value & 0xFF),
                               static_cast<std::uint8_t>(value >> 8)};
    OsbdmAccess* o = open_direct_access();
    if (!o || !o->write_block(space, bits, address, 1, b)) fail_link();
}

int os_register(std::uint8_t opcode) {
    switch (opcode & 0x0F) {
    case 0x3:
        return OsbdmAccess::reg_pc;
    case 0x4:
        return OsbdmAccess::reg_d;
    case 0x5:
        return OsbdmAccess::reg_x;
    case 0x6:
        return OsbdmAccess::reg_y;
    default:
        return OsbdmAccess::reg_sp;
    }
}

// Waits until at least n reply bytes are in the USB channel, the channel reports an error or a
// second passes without a new byte (a slow target's block reply trickles in word by word). True when
// the bytes are there.
bool usb_wait_for_bytes(int n) {
    int seen = usb_rx_available();
    if (seen >= n) return true;
    std::uint64_t start = platform::now_us();
    for (;;) {
        const int now_waiting = usb_rx_available();
        if (now_waiting >= n) return true;
        if (usb_link_error() != 0) return false;
        if (now_waiting > seen) {
            seen = now_waiting;
            start = platform::now_us();
        } else if (platform::now_us() - start > kReplyWaitUs) {
            return false;
        }
        platform::sleep_us(kPollStepUs);
    }
}

Framing framing() {
    return link_driver().framing;
}

bool link_is_good() {
    if (g_bdm.HS_ERROR == 0) return false;
    // Only a channel with a byte stream reports errors of its own.
    return framing() != Framing::pod_frame || usb_link_error() == 0;
}

// Reads one reply word and answers it (the result register holds it too).
std::uint16_t reply_word() {
    bdm_read_reply_word();
    return static_cast<std::uint16_t>(g_bdm.bdm_result & 0xFFFF);
}

void send_address_command(std::uint8_t opcode, std::uint32_t address) {
    bdm_put_byte(opcode);
    bdm_put_byte(hi(address));
    bdm_send_and_execute(lo(address));
}

std::uint16_t read_word_aligned(std::uint32_t address) {
    std::uint16_t w;
    do {
        if (direct_board()) {
            w = os_read(OsbdmAccess::memory, 16, address);
            continue;
        }
        send_address_command(BDM_READ_WORD, address);
        w = reply_word();
    } while (!bdm_check_link());
    return w;
}

void write_word_aligned(std::uint32_t address, std::uint16_t value) {
    do {
        if (direct_board()) {
            os_write(OsbdmAccess::memory, 16, address, value);
            continue;
        }
        bdm_put_byte(BDM_WRITE_WORD);
        bdm_put_byte(hi(address));
        bdm_put_byte(lo(address));
        bdm_put_byte(hi(value));
        bdm_send_and_execute(lo(value));
    } while (!bdm_check_link());
}

std::uint16_t read_register(std::uint8_t opcode) {
    std::uint16_t w;
    do {
        if (direct_board()) {
            w = os_read(OsbdmAccess::cpu_registers, 16, static_cast<std::uint32_t>(os_register(opcode)));
            continue;
        }
        bdm_send_and_execute(opcode);
        w = reply_word();
    } while (!bdm_check_link());
    return w;
}

void write_register(std::uint8_t opcode, std::uint16_t value) {
    do {
        if (direct_board()) {
            os_write(OsbdmAccess::cpu_registers, 16, static_cast<std::uint32_t>(os_register(opcode)), value);
            continue;
        }
        bdm_put_byte(opcode);
        bdm_put_byte(hi(value));
        bdm_send_and_execute(lo(value));
    } while (!bdm_check_link());
}

bool paging_blocks_split() {
    EngineView& e = engine_view();
    return e.paging_given() && !e.page_window_flag();
}

} // namespace

BdmState& bdm_state() {
    return g_bdm;
}

void init_bdm() {
    g_bdm = BdmState{};
    g_bdm.IO_DELAY_CNT = 0;
    g_bdm.hs_error_reload = 0xFFFF;
    g_bdm.lpt_handshake_count = 0x20;
    g_bdm.HS_ERROR = g_bdm.hs_error_reload;
    g_bdm.IO_DELAY_SET = false;
    lpt_clear_shadows();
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

void bdm_put_byte(std::uint8_t b) {
    if (g_bdm.HS_ERROR == 0) return;
    switch (framing()) {
    case Framing::lpt_handshake:
        lpt_send_byte(b);
        break;
    case Framing::pod_frame:
        if (4u + g_bdm.usb_payload_count >= g_bdm.usb_command_buffer.size()) {
            // A command longer than any the pod knows: never sent.
            g_bdm.usb_payload_count = 0;
            fail_link();
            return;
        }
        g_bdm.usb_command_buffer[4 + g_bdm.usb_payload_count] = b;
        ++g_bdm.usb_payload_count;
        break;
    case Framing::sap_command:
        if (g_bdm.sap_command_count >= g_bdm.sap_command_buffer.size()) {
            g_bdm.sap_command_count = 1;
            fail_link();
            return;
        }
        g_bdm.sap_command_buffer[g_bdm.sap_command_count] = b;
        ++g_bdm.sap_command_count;
        break;
    }
}

static int default_timeout() {
    if ((framing() == Framing::sap_command)) {
        SapLayer* s = sap_layer();
        if (s && s->medium() == 0) return EXEC_SLOW_TIMEOUT_MS;
    }
    return EXEC_TIMEOUT_MS;
}

void bdm_send_and_execute(std::uint8_t b) {
    bdm_transport_exchange(b, default_timeout());
}
void bdm_send_and_execute_slow(std::uint8_t b) {
    bdm_transport_exchange(b, EXEC_SLOW_TIMEOUT_MS);
}

void bdm_send_and_execute_auto(std::uint8_t b, std::uint8_t code, int) {
    const std::uint8_t saved = g_bdm.sap_pod_command_code;
    g_bdm.sap_pod_command_code = code;
    bdm_transport_exchange(b, default_timeout());
    g_bdm.sap_pod_command_code = saved;
}

void bdm_send_and_execute_timeout(std::uint8_t b, std::uint8_t code, int timeout_ms) {
    const std::uint8_t saved = g_bdm.sap_pod_command_code;
    g_bdm.sap_pod_command_code = code;
    bdm_transport_exchange(b, timeout_ms);
    g_bdm.sap_pod_command_code = saved;
}

void bdm_send_and_execute_slow3(std::uint8_t b, std::uint8_t code, int) {
    bdm_send_and_execute_timeout(b, code, EXEC_SLOW_TIMEOUT_MS);
}

void bdm_transport_exchange(std::uint8_t b, int timeout_ms) {
    if (g_bdm.HS_ERROR == 0) {
        // Nothing was put either; start the next command from empty.
        g_bdm.usb_payload_count = 0;
        g_bdm.sap_command_count = 1;
        return;
    }
    switch (framing()) {
    case Framing::lpt_handshake: {
        ++g_bdm.exchange_count;
        lpt_execute_byte(b, timeout_ms);
        break;
    }
    case Framing::pod_frame: {
        bdm_put_byte(b);
        if (g_bdm.HS_ERROR == 0) return;
        // The FTDI queue keeps what came before: a byte still waiting now would be read as this
        // command's acknowledge or data. Drop it and let the recovery resynchronise.
        const PodDriver* d = open_driver();
        if (d && d->drops_stray_bytes && usb_rx_available() > 0) {
            usb_flush();
            g_bdm.usb_payload_count = 0;
            fail_link();
            return;
        }
        const std::uint16_t n = g_bdm.usb_payload_count;
        g_bdm.usb_command_buffer[0] = USB_FRAME_0;
        g_bdm.usb_command_buffer[1] = USB_FRAME_1;
        g_bdm.usb_command_buffer[2] = hi(n);
        g_bdm.usb_command_buffer[3] = lo(n);
        ++g_bdm.exchange_count;
        usb_exchange(n + 4u, timeout_ms + 100);
        g_bdm.usb_payload_count = 0;
        if (!(usb_rx_available() >= 1 && usb_link_error() == 0)) {
            const std::uint64_t start = platform::now_us();
            bool waiting = false, error = false;
            for (;;) {
                if (usb_rx_available() >= 1) {
                    waiting = true;
                    break;
                }
                if (usb_link_error() != 0) {
                    error = true;
                    break;
                }
                if (platform::now_us() - start > kReplyWaitUs) break;
                platform::sleep_us(kPollStepUs);
            }
            const std::uint64_t elapsed = platform::now_us() - start;
            if (!waiting && elapsed > (static_cast<std::uint64_t>(timeout_ms) + 50) * 1000) {
                fail_link();
                return;
            }
            if (error) {
                fail_link();
                return;
            }
        }
        // The acknowledge counts only when a byte actually arrived.
        if (usb_read(1) < 1 || g_bdm.usb_reply_buffer[0] != POD_ACK) fail_link();
        break;
    }
    case Framing::sap_command: {
        bdm_put_byte(b);
        if (g_bdm.HS_ERROR == 0) return;
        ++g_bdm.exchange_count;
        std::vector<std::uint8_t> payload(g_bdm.sap_command_buffer.begin() + 1,
                                          g_bdm.sap_command_buffer.begin() + g_bdm.sap_command_count);
        std::vector<std::uint8_t> reply;
        SapLayer* s = sap_layer();
        const bool ok = s && s->exchange(payload, g_bdm.sap_pod_command_code, timeout_ms + 225, reply);
        g_bdm.sap_command_count = 1;
        g_bdm.sap_reply.clear();
        if (ok && !reply.empty() && reply.back() == POD_ACK) {
            g_bdm.HS_ERROR = 0xFFFF;
            g_bdm.sap_reply_index = 1;
            reply.pop_back();
            g_bdm.sap_reply = std::move(reply);
        } else {
            fail_link();
        }
        break;
    }
    }
}

// ---- reply readers ----

std::uint8_t bdm_read_reply_byte() {
    g_bdm.bdm_result = 0;
    if (g_bdm.HS_ERROR == 0) {
        link_trace("- : ALREADY ERROR HS_ERROR=0!!!!!!!!!!!!!!!!!!");
        return 0;
    }
    if ((framing() == Framing::pod_frame)) {
        if (!usb_wait_for_bytes(1)) {
            link_trace(" : ERROR HS_ERROR=0 (100)");
            fail_link();
            return 0;
        }
        if (usb_read(1) < 1) {
            fail_link();
            return 0;
        }
        g_bdm.bdm_result = g_bdm.usb_reply_buffer[0];
    } else if ((framing() == Framing::sap_command)) {
        if (g_bdm.sap_reply.size() < g_bdm.sap_reply_index) {
            fail_link();
            return 0;
        }
        g_bdm.bdm_result = g_bdm.sap_reply[g_bdm.sap_reply_index - 1];
        ++g_bdm.sap_reply_index;
    }
    return static_cast<std::uint8_t>(g_bdm.bdm_result);
}

void bdm_read_reply_word() {
    if (g_bdm.HS_ERROR == 0) return;
    if ((framing() == Framing::lpt_handshake)) {
        lpt_read_reply_word();
    } else if ((framing() == Framing::pod_frame)) {
        if (!usb_wait_for_bytes(2) || usb_read(2) < 2) {
            fail_link();
            return;
        }
        g_bdm.bdm_result = g_bdm.usb_reply_buffer[0] * 256u + g_bdm.usb_reply_buffer[1];
    } else if ((framing() == Framing::sap_command)) {
        if (g_bdm.sap_reply.size() < g_bdm.sap_reply_index) {
            fail_link();
            return;
        }
        const std::uint32_t first = g_bdm.sap_reply[g_bdm.sap_reply_index - 1];
        ++g_bdm.sap_reply_index;
        if (g_bdm.sap_reply_index > g_bdm.sap_reply.size()) {
            g_bdm.bdm_result = first;
            fail_link();
            return;
        }
        g_bdm.bdm_result = (first * 256u) | g_bdm.sap_reply[g_bdm.sap_reply_index - 1];
        ++g_bdm.sap_reply_index;
    }
}

bool bdm_read_reply_bytes(std::uint8_t* dest, std::size_t n) {
    if (g_bdm.HS_ERROR == 0) return false;
    if ((framing() == Framing::pod_frame)) {
        std::size_t done = 0;
        while (done < n) {
            const std::uint32_t part =
                static_cast<std::uint32_t>(std::min<std::size_t>(n - done, g_bdm.usb_reply_buffer.size()));
            if (!usb_wait_for_bytes(static_cast<int>(part)) || usb_read(part) < part) {
                fail_link();
                return false;
            }
            std::copy_n(g_bdm.usb_reply_buffer.begin(), part, dest + done);
            done += part;
        }
        return true;
    }
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        bdm_read_reply_word();
        if (g_bdm.HS_ERROR == 0) return false;
        dest[i] = hi(g_bdm.bdm_result);
        dest[i + 1] = lo(g_bdm.bdm_result);
    }
    if (n % 2) {
        dest[n - 1] = bdm_read_reply_byte();
        if (g_bdm.HS_ERROR == 0) return false;
    }
    return true;
}

std::uint16_t bdm_reply_bytes_available() {
    if ((framing() == Framing::pod_frame)) return static_cast<std::uint16_t>(std::max(0, usb_rx_available()));
    if ((framing() == Framing::sap_command)) {
        const std::size_t len = g_bdm.sap_reply.size();
        if (len >= g_bdm.sap_reply_index) return static_cast<std::uint16_t>(len - g_bdm.sap_reply_index);
        return 0;
    }
    return 0;
}

// ---- link check and recovery ----

namespace {
struct RecoveryGuard {
    RecoveryGuard() { g_bdm.recovering = true; }
    ~RecoveryGuard() { g_bdm.recovering = false; }
};
} // namespace

bool reopen_chosen_port(std::uint16_t port) {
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

bool bdm_check_link() {
    if (link_is_good()) return true;
    // Inside a recovery the commands it sends only fail; the recovery loop looks at the outcome.
    if (g_bdm.recovering) return true;
    const std::uint32_t resets_before = pod_state().target_resets;
    {
        RecoveryGuard guard;
        // Taken once: a failed open leaves 0 (or 21) as the open port number.
        const std::uint16_t port = hub_state().open_port_number;
        for (;;) {
            if (shell::program_state.program_terminating) shell::terminate_program();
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
    if (direct_board()) {
        g_bdm.bdm_result = os_read(OsbdmAccess::bdm_registers, 8, BDM_STATUS_ADDR);
        return;
    }
    send_address_command(BDM_READ_BD_BYTE, BDM_STATUS_ADDR);
    bdm_read_reply_word();
    g_bdm.bdm_result &= 0xFF;
}

std::uint8_t bdm_read_status() {
    bdm_read_status_raw();
    std::uint8_t s = static_cast<std::uint8_t>(g_bdm.bdm_result);
    const bool plausible = (s & 0x01) == 0 && ((s & 0xC0) == 0x80 || (s & 0xC0) == 0xC0);
    if (plausible || g_bdm.HS_ERROR == 0) return s;
    PodState& pod = pod_state();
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

bool bdm_is_active() {
    return (bdm_read_status() & BDM_STATUS_BDMACT) != 0;
}

void bdm_write_status(std::uint8_t value) {
    do {
        if (direct_board()) {
            os_write(OsbdmAccess::bdm_registers, 8, BDM_STATUS_ADDR, value);
            continue;
        }
        bdm_put_byte(BDM_WRITE_BD_BYTE);
        bdm_put_byte(hi(BDM_STATUS_ADDR));
        bdm_put_byte(lo(BDM_STATUS_ADDR));
        bdm_put_byte(value);
        bdm_send_and_execute(value);
    } while (!bdm_check_link());
}

std::uint8_t bdm_read_bd_byte(std::uint32_t address) {
    std::uint16_t w;
    do {
        if (direct_board()) {
            w = os_read(OsbdmAccess::bdm_registers, 8, address);
            continue;
        }
        send_address_command(BDM_READ_BD_BYTE, address);
        w = reply_word();
    } while (!bdm_check_link());
    const std::uint8_t b = (direct_board() || (address & 1)) ? lo(w) : hi(w);
    g_bdm.bdm_result = b;
    return b;
}

void bdm_go() {
    g_bdm.target_halted = false;
    do {
        if (direct_board()) {
            if (OsbdmAccess* o = open_direct_access())
                o->target_go();
            else
                fail_link();
            continue;
        }
        bdm_send_and_execute(BDM_GO);
    } while (!bdm_check_link());
}

bool bdm_enter_background() {
    if (pod_firmware_refused()) return false;
    std::uint8_t s = bdm_read_status();
    if ((s & 0xC0) == 0xC0) return bdm_wait_active();
    if (direct_board()) {
        if (OsbdmAccess* o = open_direct_access())
            o->target_halt();
        else
            fail_link();
        return bdm_wait_active();
    }
    do {
        s = bdm_read_status() | BDM_STATUS_ENBDM;
        bdm_write_status(s);
        if (g_bdm.pod_firmware_major == 4 && g_bdm.pod_firmware_minor < 7) platform::delay_us(10);
        bdm_send_and_execute(BDM_BACKGROUND);
    } while (!bdm_check_link());
    return bdm_wait_active();
}

bool bdm_wait_active() {
    g_bdm.bdm_result = 0;
    bool active = false;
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
    if (pod.pll_switch_in_progress) {
        bdm_write_status(bdm_read_status() | BDM_STATUS_CLKSW);
        check_target_frequency_change();
    }
    pod.link_synchronised = true;
    return true;
}

// Waits for BDM active until a key, a dead link or the wait limit; true when active.
static bool wait_active_until_key() {
    g_bdm.bdm_result = 0;
    const std::uint64_t start = platform::now_us();
    for (;;) {
        if (bdm_is_active()) return true;
        if (engine::key_pressed()) return false;
        if (g_bdm.HS_ERROR == 0) return false;
        if (platform::now_us() - start > g_wait_active_limit_us) return false;
    }
}

void bdm_wait_active_or_key() {
    wait_active_until_key();
}

void bdm_wait_active_cancelable(int count) {
    int n = count / 2;
    if (wait_active_until_key()) return;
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
        if (direct_board()) {
            w = os_read(OsbdmAccess::memory, 8, address);
            continue;
        }
        send_address_command(BDM_READ_BYTE, address);
        w = reply_word();
    } while (!bdm_check_link());
    const std::uint8_t b = (direct_board() || (address & 1)) ? lo(w) : hi(w);
    g_bdm.bdm_result = b;
    return b;
}

std::uint16_t bdm_read_word(std::uint32_t address) {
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

std::uint32_t bdm_read_long(std::uint32_t address) {
    const std::uint32_t high = bdm_read_word(address);
    const std::uint32_t low = bdm_read_word(address + 2);
    const std::uint32_t v = (high << 16) + low;
    g_bdm.bdm_result = v;
    return v;
}

void bdm_write_byte(std::uint32_t address, std::uint16_t value) {
    do {
        if (direct_board()) {
            os_write(OsbdmAccess::memory, 8, address, lo(value));
            continue;
        }
        bdm_put_byte(BDM_WRITE_BYTE);
        bdm_put_byte(hi(address));
        bdm_put_byte(lo(address));
        bdm_put_byte(lo(value));
        bdm_send_and_execute(lo(value));
    } while (!bdm_check_link());
}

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

// Parallel port: the block commands take their address from X.
struct SavedX {
    bool active = false;
    std::uint16_t x = 0;
};

SavedX point_x_at(std::uint32_t address) {
    SavedX s;
    if (!(framing() == Framing::lpt_handshake)) return s;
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
        if ((framing() == Framing::lpt_handshake)) {
            bdm_put_byte(POD_CMD);
            bdm_send_and_execute_slow(POD_BLOCK_WRITE);
        } else {
            bdm_put_byte(POD_CMD);
            bdm_put_byte(POD_BLOCK_WRITE);
            const std::uint32_t a = address - 2;
            bdm_put_byte(hi(a));
            bdm_put_byte(lo(a));
        }
        for (std::uint32_t i = 0; i + 1 < size; ++i)
            bdm_put_byte(data[i]);
        bdm_send_and_execute_slow(data[size - 1]);
    } while (!bdm_check_link());
}

void read_chunk(std::uint32_t address, std::uint8_t* buffer, std::uint32_t size) {
    do {
        bdm_put_byte(POD_CMD);
        bdm_put_byte(POD_BLOCK_READ);
        if (!(framing() == Framing::lpt_handshake)) {
            const std::uint32_t a = address - 2;
            bdm_put_byte(hi(a));
            bdm_put_byte(lo(a));
        }
        bdm_put_byte(hi(size));
        bdm_send_and_execute_slow(lo(size));
        bdm_read_reply_bytes(buffer, size);
    } while (!bdm_check_link());
}

} // namespace

// The OSBDM board takes at most 48 bytes per call and needs 4 ms between calls.
static void osbdm_block(std::uint32_t address, std::uint32_t length, std::uint8_t* read_into,
                        const std::uint8_t* write_from) {
    constexpr std::uint32_t chunk = 48;
    for (std::uint32_t done = 0; done < length; done += chunk) {
        const std::uint32_t n = std::min(chunk, length - done);
        do {
            OsbdmAccess* o = open_direct_access();
            if (g_bdm.HS_ERROR == 0) continue;
            const bool ok =
                o &&
                (read_into ? o->read_block(OsbdmAccess::memory, 8, address + done, n, read_into + done)
                           : o->write_block(OsbdmAccess::memory, 8, address + done, n, write_from + done));
            if (!ok) fail_link();
        } while (!bdm_check_link());
        platform::delay_us(4000);
    }
}

void bdm_write_block(std::uint32_t address, std::uint32_t length, const std::uint8_t* data) {
    if (length == 0) return;
    if (direct_board()) {
        g_bdm.block_write_chunk = 48;
        osbdm_block(address, length, nullptr, data);
        return;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    bool fast = true;
    bool inactive = false;
    const bool sap_new = (framing() == Framing::sap_command) && g_bdm.pod_firmware_major == 6 &&
                         g_bdm.pod_firmware_minor > 0x19;
    if (!sap_new) {
        if (g_bdm.pod_firmware_major == 2) fast = false;
        if (end > 0xFF00) fast = false;
        if (address <= 0xBFFF && end >= 0xBF00) fast = false;
        if (!g_bdm.block_capable) fast = false;
        inactive = !bdm_is_active();
        if (framing() == Framing::pod_frame && !direct_board() && g_bdm.pod_firmware_major != 5 &&
            g_bdm.pod_firmware_major != 6 && inactive)
            fast = false;
        // The parallel port's block command takes its address from X, which cannot be read or
        // written while the target runs: the words go one by one then.
        if (framing() == Framing::lpt_handshake && inactive) fast = false;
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
        if (length & 1) {
            const std::uint32_t a = address + length - 1;
            const std::uint16_t w = read_word_aligned(a);
            write_word_aligned(a, static_cast<std::uint16_t>((data[length - 1] << 8) | (w & 0x00FF)));
            --length;
        }
        if (!fast) {
            for (std::uint32_t i = 0; i + 1 < length; i += 2)
                write_word_aligned(address + i, static_cast<std::uint16_t>(data[i] * 256u + data[i + 1]));
            return;
        }
    }
    if (length == 0) return;
    if (link_driver().block_write_chunk != 0) g_bdm.block_write_chunk = link_driver().block_write_chunk;
    const std::uint32_t chunk = std::max<std::uint32_t>(2, g_bdm.block_write_chunk & ~1u);
    const SavedX x = point_x_at(address);
    if (length & 1) {
        bdm_write_byte(address + length - 1, data[length - 1]);
        --length;
    }
    std::uint32_t k = 0;
    for (; (k + 1) * static_cast<std::uint64_t>(chunk) <= length; ++k)
        write_chunk(address + k * chunk, data + k * chunk, chunk);
    const std::uint32_t rest = length - k * chunk;
    if (rest > 0) write_chunk(address + k * chunk, data + k * chunk, rest);
    restore_x(x);
}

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
    if (direct_board()) {
        g_bdm.block_read_chunk = 48;
        osbdm_block(address, length, buffer, nullptr);
        return;
    }
    const std::uint64_t end = static_cast<std::uint64_t>(address) + length;
    bool fast = g_bdm.pod_firmware_major != 2;
    if (!paging_blocks_split()) {
        if (end > 0xFF00) fast = false;
        if (address <= 0xBFFF && end - 1 >= 0xBF00) fast = false;
    }
    if (!g_bdm.block_capable) fast = false;
    if (fast && !bdm_is_active()) fast = false;
    if (address & 1) {
        buffer[0] = lo(read_word_aligned(address - 1));
        ++address;
        ++buffer;
        --length;
    }
    if (!fast) {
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
    s.reg_A = d >> 8;
    s.reg_B = d & 0xFF;
    s.reg_X = read_register(BDM_READ_X);
    s.reg_Y = read_register(BDM_READ_Y);
}

void bdm_write_pc_sp() {
    engine::TMCURegisters& r = engine::mcu_registers();
    write_register(BDM_WRITE_PC, static_cast<std::uint16_t>(r.GetPC() & 0xFFFF));
    if (r.PagingEnabled()) bdm_write_byte(r.PageRegisterAddress(), r.GetPage());
    write_register(BDM_WRITE_SP, static_cast<std::uint16_t>(engine::mcu_state().reg_SP & 0xFFFF));
}

void bdm_write_cpu_registers() {
    bdm_write_pc_sp();
    const std::uint8_t ccr = engine::mcu_registers().GetCCR();
    do {
        if (direct_board()) {
            os_write(OsbdmAccess::bdm_registers, 8, BDM_CCR_ADDR, ccr);
            continue;
        }
        bdm_put_byte(BDM_WRITE_BD_BYTE);
        bdm_put_byte(hi(BDM_CCR_ADDR));
        bdm_put_byte(lo(BDM_CCR_ADDR));
        bdm_put_byte(ccr);
        bdm_send_and_execute(0x00);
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
void target_run_hook() {}

} // namespace targetlink
