// The pod: executes one pod command (the payload of a frame) against the target and returns its reply
// data. The acknowledge byte and the faults are the channel's business (d2xx.cpp).
#include "podsim/sim_internal.h"

#include <cmath>
#include <cstdio>

namespace podsim::detail {

namespace {

// BDM commands of the HC12/HCS12 background debug module.
constexpr std::uint8_t BDM_BACKGROUND = 0x90;
constexpr std::uint8_t BDM_GO = 0x08;
constexpr std::uint8_t BDM_TRACE1 = 0x10;
constexpr std::uint8_t BDM_READ_BD_BYTE = 0xE4;
constexpr std::uint8_t BDM_READ_BD_WORD = 0xEC;
constexpr std::uint8_t BDM_WRITE_BD_BYTE = 0xC4;
constexpr std::uint8_t BDM_WRITE_BD_WORD = 0xCC;
constexpr std::uint8_t BDM_READ_BYTE = 0xE0;
constexpr std::uint8_t BDM_READ_WORD = 0xE8;
constexpr std::uint8_t BDM_WRITE_BYTE = 0xC0;
constexpr std::uint8_t BDM_WRITE_WORD = 0xC8;
// The low nibble of each register opcode picks the register in cpu_reg (3 PC, 4 D, 5 X, 6 Y, 7
// SP); nibble 2 is the NEXT form, which pod_execute handles before it calls cpu_reg.
constexpr std::uint8_t BDM_READ_NEXT = 0x62, BDM_READ_PC = 0x63, BDM_READ_D = 0x64, BDM_READ_X = 0x65,
                       BDM_READ_Y = 0x66, BDM_READ_SP = 0x67;
constexpr std::uint8_t BDM_WRITE_NEXT = 0x42, BDM_WRITE_PC = 0x43, BDM_WRITE_D = 0x44, BDM_WRITE_X = 0x45,
                       BDM_WRITE_Y = 0x46, BDM_WRITE_SP = 0x47;

// Pod-internal commands.
constexpr std::uint8_t POD_RESET = 0x00;
constexpr std::uint8_t POD_RESET_STATUS = 0x01;
constexpr std::uint8_t POD_MEM_WRITE = 0x02;
constexpr std::uint8_t POD_MEM_READ = 0x04;
constexpr std::uint8_t POD_RAM_CALL = 0x03; // old USB pods: calls a routine in pod RAM
constexpr std::uint8_t POD_EXT = 0x07;
// Sub-commands are the second byte after a 07. The variants with 0x80 added (07 90, 07 95) are
// checked by kit_has rather than by firmware revision.
constexpr std::uint8_t EXT_TIMING = 0x00, EXT_SYNC = 0x01, EXT_OPTION = 0x03, EXT_BLOCK_WRITE = 0x04,
                       EXT_BLOCK_READ = 0x05, EXT_BKGD = 0x07, EXT_RESET_LINE = 0x08, EXT_IDENT = 0x10,
                       EXT_CHECK = 0x15, EXT_RESET_STATUS = 0x18, EXT_POWER_OFF = 0x22, EXT_POWER_ON = 0x23,
                       EXT_SAP_INIT = 0x30, EXT_VERSION = 0xA2, EXT_A3 = 0xA3, EXT_INFO = 0xB0,
                       EXT_RECOVER = 0xFF;

// Pod memory: version text and the erased-firmware marker, in each of the two firmware regions (the host
// reads the second region's text when the first one shows a revision above 16).
constexpr std::uint16_t PODMEM_VERSION[2] = {0x4058, 0xC058};
// The parallel-port pods keep their version text here.
constexpr std::uint16_t PODMEM_LPT_VERSION = 0x8058;
// pod_init writes 00 01 here.
constexpr std::uint16_t PODMEM_FIRMWARE = 0x4000;
// Each region's marker holds the configured check value, or FFFF when the firmware is configured
// as erased.
constexpr std::uint16_t PODMEM_MARKER[2] = {0x7FFE, 0xFFFE};
// Pods below revision 3 take their I/O delay from pod memory: the big-endian word here plus the
// low bit of the byte at PODMEM_OLD_TIMING_ADJ (see update_old_timing).
constexpr std::uint16_t PODMEM_OLD_TIMING = 0x0800;
constexpr std::uint16_t PODMEM_OLD_TIMING_ADJ = 0x0808;
// Two bytes of pod memory; while either is nonzero, an old pod counts as holding the target, and
// clearing both resets it.
constexpr std::uint16_t PODMEM_OLD_RESET = 0x0002;

// The pod's timer for SYNC measurements; t0 is arbitrary.
constexpr std::uint32_t SYNC_TIMER_HZ = 60'000'000;
constexpr std::uint32_t SYNC_T0 = 0x1234;

// Appends the low 16 bits high byte first; anything above bit 15 is dropped.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// Big-endian word at b[at], b[at + 1]; the caller must have checked that both bytes exist.
std::uint16_t arg16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint16_t((b[at] << 8) | b[at + 1]);
}

// Returns false with a recorded violation when the target is not halted. A halted but secured
// target also gives false, with no violation. GO, TRACE1 and register access are gated through it.
bool firmware_ready(Pod& p, const char* what) {
    if (p.t.state != RunState::Halted) {
        char text[96];
        std::snprintf(text, sizeof text, "%s while the target is not in background mode", what);
        violation(p, text);
        return false;
    }
    return !p.t.cfg.secured;
}

// Word returned in place of data when the link cannot be used: FFFF while the target is powered
// and out of reset, 0000 otherwise.
std::uint16_t dead_word(const Pod& p) {
    return target_powered(p) && !p.t.in_reset_line ? 0xFFFF : 0x0000;
}

// Returns nullptr for any nibble outside 3..7, including the NEXT opcodes.
std::uint16_t* cpu_reg(Pod& p, std::uint8_t op) {
    CpuRegisters& r = p.t.cpu;
    switch (op & 0x0F) {
    case 0x3:
        return &r.pc;
    case 0x4:
        return &r.d;
    case 0x5:
        return &r.x;
    case 0x6:
        return &r.y;
    case 0x7:
        return &r.sp;
    default:
        return nullptr;
    }
}

bool old_pod(const Pod& p) {
    return p.cfg.major < 3;
}

// Block reads and writes came with revision 3.20.
bool has_block_commands(const Pod& p) {
    // For example 3.19 gives false, 3.20 and 4.00 give true.
    return p.cfg.major > 3 || (p.cfg.major == 3 && p.cfg.minor >= 20);
}

// What a pod's firmware does not know, it does not execute.
bool knows(Pod& p, const std::vector<std::uint8_t>& b, bool known) {
    // Records the violation only when known is false; the result is passed through so the caller
    // can stop.
    if (!known) violation(p, "command the pod's firmware revision does not have: " + hex(b));
    return known;
}

// The kit pods' own commands: reset-and-status 07 18 and the recovery 07 FF on every kit pod, the
// sub-commands from 0x80 on the kit pods of the (FS) and FX kinds (second word of the identification).
bool kit_has(Pod& p, const std::vector<std::uint8_t>& b, bool high_base) {
    // The kind is the second comma-separated field of the ident. For example, "A,B(FS),C" gives
    // "B(FS)" and passes; an ident with no comma gives an empty kind, so every high-base
    // sub-command fails.
    bool has = p.cfg.kind == PodKind::Kit;
    if (has && high_base) {
        const std::string& id = p.cfg.kit.ident;
        const std::size_t c1 = id.find(',');
        const std::size_t c2 = c1 == std::string::npos ? std::string::npos : id.find(',', c1 + 1);
        const std::string kind =
            c1 == std::string::npos
                ? ""
                : id.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
        has = kind.find("(FS)") != std::string::npos || kind.find("FX") != std::string::npos;
    }
    if (!has) violation(p, "command of another pod family: " + hex(b));
    return has;
}

bool sync_five_words(const Pod& p) {
    return p.cfg.major > 3 || (p.cfg.major == 3 && p.cfg.minor >= 30);
}

// Pods from 3.30 reply with five words: timer rate high and low, t0, t1 low, and bits 16-22 of t1
// in the high byte of the fifth word. A dead link gives four zero words and FFFF. Older pods reply
// with one word.
void sync_reply(Pod& p, std::vector<std::uint8_t>& out) {
    bool answers = target_powered(p) && !p.t.in_reset_line;
    double f = target_bdm_hz(p);
    if (sync_five_words(p)) {
        if (!answers || f <= 0) {
            for (int i = 0; i < 4; ++i)
                put16(out, 0);
            put16(out, 0xFFFF);
            return;
        }
        // The SYNC pulse lasts 128 target BDM clocks; the host computes clk / (t1 - t0) * 127.5.
        std::uint64_t dt = std::uint64_t(std::llround(double(SYNC_TIMER_HZ) * 127.5 / f));
        std::uint64_t t1 = SYNC_T0 + dt;
        put16(out, SYNC_TIMER_HZ >> 16);
        put16(out, SYNC_TIMER_HZ & 0xFFFF);
        put16(out, SYNC_T0);
        put16(out, std::uint32_t(t1 & 0xFFFF));
        put16(out, std::uint32_t(((t1 >> 16) & 0x7F) << 8));
        return;
    }
    if (!answers || f <= 0) {
        put16(out, 0);
        return;
    }
    // Single-word form: 8 MHz * 127.5 / (5 * f). At f = 4 MHz this gives 51.
    put16(out, std::uint32_t(std::llround(8'000'000.0 * 127.5 / (5.0 * f))));
}

void reset_and_status(Pod& p, const std::vector<std::uint8_t>& b, std::size_t args,
                      std::vector<std::uint8_t>& out) {
    // args is where the divisor starts: 1 for command 01, 2 for 07 18.
    if (b.size() < args + 2) {
        violation(p, "reset-and-status command without its divisor");
        put16(out, 0);
        return;
    }
    // The divisor becomes the I/O delay before the reset into background; the reply is the status,
    // or the dead word when the link is down.
    p.io_delay = arg16(b, args);
    target_reset(p, true);
    put16(out, link_ok(p) ? p.t.status : dead_word(p));
}

void update_old_timing(Pod& p) {
    // Called after every pod memory write, so any write covering 0x0800-0x0801 or 0x0808 changes
    // the delay at once on old pods.
    if (!old_pod(p)) return;
    std::uint16_t n = std::uint16_t((p.podmem[PODMEM_OLD_TIMING] << 8) | p.podmem[PODMEM_OLD_TIMING + 1]);
    p.io_delay = std::uint16_t(n + (p.podmem[PODMEM_OLD_TIMING_ADJ] & 1));
}

} // namespace

void pod_init(Pod& p) {
    // All 64 KiB start as FF.
    p.podmem.assign(0x10000, 0xFF);
    std::uint16_t marker = p.cfg.erased_firmware ? 0xFFFF : p.cfg.check_value;
    for (int r = 0; r < 2; ++r) {
        // The major revision is one character counted from '0' (10 is ':'), the minor two digits.
        p.podmem[PODMEM_VERSION[r]] = std::uint8_t('0' + p.cfg.major);
        p.podmem[PODMEM_VERSION[r] + 1] = '.';
        p.podmem[PODMEM_VERSION[r] + 2] = std::uint8_t('0' + (p.cfg.minor / 10) % 10);
        p.podmem[PODMEM_VERSION[r] + 3] = std::uint8_t('0' + p.cfg.minor % 10);
        p.podmem[PODMEM_MARKER[r]] = std::uint8_t(marker >> 8);
        p.podmem[PODMEM_MARKER[r] + 1] = std::uint8_t(marker);
    }
    // The parallel-port text is a copy of the first region's four characters.
    for (int i = 0; i < 4; ++i)
        p.podmem[PODMEM_LPT_VERSION + i] = p.podmem[PODMEM_VERSION[0] + i];
    p.podmem[PODMEM_FIRMWARE] = 0x00;
    p.podmem[PODMEM_FIRMWARE + 1] = 0x01;
    // This also clears the two reset bytes at 0x0002, so an old pod starts without holding the
    // target.
    for (int i = 0; i < 16; ++i)
        p.podmem[i] = 0;
    p.io_delay = 0;
    p.power_on = false;
}

// Dispatches on the first byte. Every path that does not return inside the switch ends in the
// unknown-command violation at the bottom, including a 00 with extra bytes and a 03 not taken by
// the boot model.
std::vector<std::uint8_t> pod_execute(Pod& p, const std::vector<std::uint8_t>& b) {
    std::vector<std::uint8_t> out;
    if (b.empty()) {
        violation(p, "empty pod command");
        return out;
    }
    // Synced first so run state and link checks see the target as of now.
    target_sync(p);
    const std::size_t n = b.size();
    const bool ok = link_ok(p);
    // Records a short-command violation and returns false when the command has fewer than len
    // bytes.
    auto need = [&](std::size_t len, const char* what) {
        if (n >= len) return true;
        violation(p, std::string("short command: ") + what + " " + hex(b));
        return false;
    };
    std::uint8_t op = b[0];
    switch (op) {
    case BDM_BACKGROUND:
        if (ok) target_background(p);
        return out;
    case BDM_GO:
        if (ok && firmware_ready(p, "GO")) target_go(p);
        return out;
    case BDM_TRACE1:
        if (ok && firmware_ready(p, "TRACE1")) cpu12_step(p);
        return out;
    case BDM_READ_BD_BYTE:
    case BDM_READ_BD_WORD:
    case BDM_READ_BYTE:
    case BDM_READ_WORD: {
        if (!need(3, "read")) return out;
        std::uint16_t a = arg16(b, 1);
        if (!ok) {
            put16(out, dead_word(p));
            return out;
        }
        bool bd = op == BDM_READ_BD_BYTE || op == BDM_READ_BD_WORD;
        bool word = op == BDM_READ_WORD || op == BDM_READ_BD_WORD;
        if (word && (a & 1)) violation(p, "word read at an odd address: " + hex(b));
        // Byte reads return the aligned word: the byte sits in the half its address selects.
        std::uint16_t base = word ? a : std::uint16_t(a & ~1u);
        std::uint8_t hi = bd ? bd_read(p, base) : mem_read(p, base);
        std::uint8_t lo = bd ? bd_read(p, std::uint16_t(base + 1)) : mem_read(p, std::uint16_t(base + 1));
        out.push_back(hi);
        out.push_back(lo);
        return out;
    }
    case BDM_WRITE_BD_BYTE:
    case BDM_WRITE_BD_WORD:
    case BDM_WRITE_BYTE:
    case BDM_WRITE_WORD: {
        if (!need(5, "write")) return out;
        if (!ok) return out;
        std::uint16_t a = arg16(b, 1);
        bool bd = op == BDM_WRITE_BD_BYTE || op == BDM_WRITE_BD_WORD;
        auto put = [&](std::uint16_t at, std::uint8_t v) { bd ? bd_write(p, at, v) : mem_write(p, at, v); };
        if (op == BDM_WRITE_WORD || op == BDM_WRITE_BD_WORD) {
            if (a & 1) violation(p, "word write at an odd address: " + hex(b));
            put(a, b[3]);
            put(std::uint16_t(a + 1), b[4]);
            // BD-space writes skip after_host_write; only CPU memory writes trigger it.
            if (!bd) after_host_write(p, a, 2);
        } else {
            // Byte writes still carry five bytes; the data byte is the half the address selects
            // (odd address: b[4], even: b[3]).
            put(a, (a & 1) ? b[4] : b[3]);
            if (!bd) after_host_write(p, a, 1);
        }
        return out;
    }
    case BDM_READ_NEXT:
    case BDM_READ_PC:
    case BDM_READ_D:
    case BDM_READ_X:
    case BDM_READ_Y:
    case BDM_READ_SP: {
        if (!ok || !firmware_ready(p, "register read")) {
            put16(out, dead_word(p));
            return out;
        }
        // X is advanced before the read. For example, X = 0x1000 reads 0x1002-0x1003 and leaves X
        // at 0x1002.
        if (op == BDM_READ_NEXT) {
            p.t.cpu.x = std::uint16_t(p.t.cpu.x + 2);
            put16(out,
                  std::uint32_t((mem_read(p, p.t.cpu.x) << 8) | mem_read(p, std::uint16_t(p.t.cpu.x + 1))));
            return out;
        }
        put16(out, *cpu_reg(p, op));
        return out;
    }
    case BDM_WRITE_NEXT:
    case BDM_WRITE_PC:
    case BDM_WRITE_D:
    case BDM_WRITE_X:
    case BDM_WRITE_Y:
    case BDM_WRITE_SP: {
        if (!need(3, "register write")) return out;
        if (!ok || !firmware_ready(p, "register write")) return out;
        if (op == BDM_WRITE_NEXT) {
            p.t.cpu.x = std::uint16_t(p.t.cpu.x + 2);
            mem_write(p, p.t.cpu.x, b[1]);
            mem_write(p, std::uint16_t(p.t.cpu.x + 1), b[2]);
            after_host_write(p, p.t.cpu.x, 2);
            return out;
        }
        *cpu_reg(p, op) = arg16(b, 1);
        return out;
    }
    case POD_RESET:
        if (n == 1) {
            target_reset(p, true);
            return out;
        }
        break;
    case POD_RESET_STATUS:
        reset_and_status(p, b, 1, out);
        return out;
    case POD_MEM_WRITE: {
        if (!need(4, "pod memory write")) return out;
        std::uint16_t a = arg16(b, 1);
        // Whether the reset bytes were nonzero before this write.
        bool was_held = p.podmem[PODMEM_OLD_RESET] || p.podmem[PODMEM_OLD_RESET + 1];
        for (std::size_t i = 3; i < n; ++i)
            p.podmem[std::uint16_t(a + i - 3)] = b[i];
        update_old_timing(p);
        bool held = p.podmem[PODMEM_OLD_RESET] || p.podmem[PODMEM_OLD_RESET + 1];
        // Resets only on an old pod, only when the bytes go from held to clear, and only when the
        // written range [a, a + n - 3) overlaps 0x0002-0x0003. For example, a = 0 with four data
        // bytes overlaps.
        if (old_pod(p) && was_held && !held && a <= PODMEM_OLD_RESET + 1 && a + n - 3 > PODMEM_OLD_RESET)
            target_reset(p, true); // the old pods drive RESET and BKGD through these two bytes
        return out;
    }
    case POD_MEM_READ: {
        if (!need(4, "pod memory read")) return out;
        std::uint16_t a = arg16(b, 1);
        // An odd count is rounded up: b[3] = 5 returns 6 bytes, and 0 returns none.
        std::size_t count = b[3] + (b[3] & 1u);
        for (std::size_t i = 0; i < count; ++i)
            out.push_back(p.podmem[std::uint16_t(a + i)]);
        return out;
    }
    case POD_RAM_CALL:
        if (p.boot && boot_execute(p, b, out)) return out;
        break;
    case POD_EXT: {
        if (!need(2, "07")) return out;
        // The boot and logic models get the 07 command first; only when both decline is it handled
        // here.
        if (p.boot && boot_execute(p, b, out)) return out;
        if (p.logic && logic_execute(p, b, out)) return out;
        std::uint8_t sub = b[1];
        switch (sub) {
        case EXT_TIMING:
            // Revision 2 pods take their timing from pod memory only.
            if (!knows(p, b, !old_pod(p)) || !need(4, "timing")) return out;
            p.io_delay = arg16(b, 2);
            put16(out, p.io_delay);
            return out;
        case EXT_SYNC:
            if (!knows(p, b, !old_pod(p))) return out;
            sync_reply(p, out);
            return out;
        case EXT_OPTION:
            knows(p, b, !old_pod(p));
            return out;
        case EXT_IDENT:
        case EXT_SAP_INIT:
            return out;
        case EXT_IDENT | 0x80:
            kit_has(p, b, true);
            return out;
        case EXT_RECOVER:
            kit_has(p, b, false);
            return out;
        case EXT_CHECK | 0x80:
            if (!kit_has(p, b, true)) return out;
            put16(out, p.cfg.check_value);
            return out;
        case EXT_CHECK:
            put16(out, p.cfg.check_value);
            return out;
        case EXT_BLOCK_WRITE: {
            if (!knows(p, b, has_block_commands(p)) || !need(4, "block write")) return out;
            // Data lands two bytes past the given address. For example, 07 04 10 00 AA BB writes
            // AA to 0x1002 and BB to 0x1003.
            std::uint16_t a = std::uint16_t(arg16(b, 2) + 2);
            // Majors 5 and 6 accept block writes while the target runs; the others record a
            // violation and write nothing.
            if (p.t.state != RunState::Halted && p.cfg.major != 5 && p.cfg.major != 6) {
                violation(p, "block write while the target runs");
                return out;
            }
            if (!ok) return out;
            for (std::size_t i = 4; i < n; ++i)
                mem_write(p, std::uint16_t(a + i - 4), b[i]);
            after_host_write(p, a, n - 4);
            return out;
        }
        case EXT_BLOCK_READ: {
            if (!knows(p, b, has_block_commands(p)) || !need(6, "block read")) return out;
            std::uint16_t a = std::uint16_t(arg16(b, 2) + 2);
            std::size_t count = arg16(b, 4);
            count += count & 1u;
            // A read while running still returns count bytes, each the low byte of the dead word
            // (FF or 00), along with a violation.
            bool readable = ok && p.t.state == RunState::Halted;
            if (p.t.state != RunState::Halted) violation(p, "block read while the target runs");
            for (std::size_t i = 0; i < count; ++i)
                out.push_back(readable ? mem_read(p, std::uint16_t(a + i)) : std::uint8_t(dead_word(p)));
            return out;
        }
        case EXT_BKGD:
            if (!need(3, "BKGD level")) return out;
            p.t.bkgd_low = b[2] == 0;
            return out;
        case EXT_RESET_LINE:
            if (!need(3, "RESET level")) return out;
            // A zero level holds RESET low. A nonzero level resets the target only when RESET was
            // being held, so a repeated release does nothing.
            if (b[2] == 0) {
                p.t.in_reset_line = true;
                p.t.state = RunState::Reset;
            } else if (p.t.in_reset_line) {
                p.t.in_reset_line = false;
                target_reset(p, p.t.bkgd_low); // BKGD low at the rising edge: special single-chip mode
            }
            return out;
        case EXT_RESET_STATUS:
            if (!kit_has(p, b, false)) return out;
            reset_and_status(p, b, 2, out);
            return out;
        case EXT_POWER_OFF:
        case EXT_POWER_ON:
            // On pods that cannot switch power, a violation is recorded and power_on is left
            // unchanged.
            if (!p.cfg.supplies_power) {
                violation(p, "power command to a pod that cannot switch the target supply");
                return out;
            }
            p.power_on = sub == EXT_POWER_ON;
            if (p.power_on)
                target_reset(p, p.t.bkgd_low);
            else
                target_power_off(p);
            return out;
        case EXT_VERSION:
            if (p.cfg.bootloader_mode) {
                std::uint8_t sel = n > 2 ? b[2] : 0;
                // Selector 2 gives the bootloader version; anything else gives major * 100 +
                // minor. For example, 3.20 gives 320, sent as 0000 0140.
                std::uint32_t v = sel == 2 ? p.cfg.bootloader_version : p.cfg.major * 100u + p.cfg.minor;
                put16(out, v >> 16);
                put16(out, v & 0xFFFF);
            }
            return out; // the application firmware does not answer: that is how the host tells them apart
        case EXT_A3:
            out.push_back(p.cfg.a3_answer);
            return out;
        case EXT_INFO:
        case EXT_INFO + 1:
        case EXT_INFO + 2:
            // The sub-command picks information block 0, 1 or 2.
            out = information_block(p, sub - EXT_INFO);
            return out;
        default:
            break;
        }
        break;
    }
    default:
        break;
    }
    violation(p, "unknown pod command " + hex(b));
    return out;
}

} // namespace podsim::detail
