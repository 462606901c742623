// The programming algorithms as the simulator runs them: a routine whose code begins with a marker is
// performed here on the flash model instead of being interpreted.
//
// Markers (big-endian bytes at the routine's entry; 0x00 is BGND, so a real CPU would just stop):
//   00 50 53 4D hh ll nn c1 .. cn   running (mailbox) algorithm; hhll = its header (the algorithm's load
//                                   address), nn codes of its capability list follow
//   00 50 53 54 ee ff [aa aa]       table function for descriptor entry (or user slot) ee; ff bit 0: the
//                                   paged register convention (high address words on the stack); entry 14
//                                   (timing) returns X = aaaa
#include "podsim/sim_internal.h"

#include <algorithm>
#include <cstdio>

namespace podsim::detail {

namespace {

constexpr std::uint8_t KIND_MAILBOX = 0x4D; // 'M'
constexpr std::uint8_t KIND_TABLE = 0x54;   // 'T'
constexpr std::uint8_t STATUS_OK = 0x00;
constexpr std::uint8_t STATUS_ERROR = 0xFF;

// Field offsets inside a mailbox slot, after the data buffer of S bytes.
constexpr std::uint32_t MB_PARAM1 = 0x00;
constexpr std::uint32_t MB_CODE = 0x10;
constexpr std::uint32_t MB_RESULT1 = 0x14;

std::uint8_t rd(Pod& p, std::uint32_t a) {
    return mem_read(p, std::uint16_t(a));
}
std::uint16_t rd16(Pod& p, std::uint32_t a) {
    return std::uint16_t((rd(p, a) << 8) | rd(p, a + 1));
}
std::uint32_t rd32be(Pod& p, std::uint32_t a) {
    return (std::uint32_t(rd16(p, a)) << 16) | rd16(p, a + 2);
}
std::uint32_t rd32le(Pod& p, std::uint32_t a) {
    return std::uint32_t(rd(p, a)) | (std::uint32_t(rd(p, a + 1)) << 8) |
           (std::uint32_t(rd(p, a + 2)) << 16) | (std::uint32_t(rd(p, a + 3)) << 24);
}
void wr(Pod& p, std::uint32_t a, std::uint8_t v) {
    mem_write(p, std::uint16_t(a), v);
}
void wr16(Pod& p, std::uint32_t a, std::uint16_t v) {
    wr(p, a, std::uint8_t(v >> 8));
    wr(p, a + 1, std::uint8_t(v));
}
void wr32le(Pod& p, std::uint32_t a, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        wr(p, a + i, std::uint8_t(v >> (8 * i)));
}
void wr32be(Pod& p, std::uint32_t a, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        wr(p, a + i, std::uint8_t(v >> (24 - 8 * i)));
}

bool listed(const std::vector<std::uint32_t>& v, std::uint32_t code) {
    return std::find(v.begin(), v.end(), code) != v.end();
}
bool fails(const Pod& p, std::uint32_t code) {
    return p.cfg.algorithm.fail_all || listed(p.cfg.algorithm.fail_codes, code);
}
bool hangs(const Pod& p, std::uint32_t code) {
    return p.cfg.algorithm.hang_all || listed(p.cfg.algorithm.hang_codes, code);
}

// Flash operations on linear addresses; false when the range leaves the flash.
bool in_flash(const Pod& p, std::uint32_t start, std::uint32_t length) {
    std::uint32_t index = 0;
    if (length == 0) return true;
    return flash_index(p, start, &index) && std::uint64_t(index) + length <= p.t.flash.size();
}

bool erase_range(Pod& p, std::uint32_t start, std::uint32_t length) {
    if (!in_flash(p, start, length)) return false;
    std::uint32_t index = start - p.t.cfg.flash_start;
    std::fill_n(p.t.flash.begin() + index, length, 0xFF);
    flash_unmark(p, index, length);
    return true;
}

// First address that is not blank, or -1.
std::int64_t blank_check(Pod& p, std::uint32_t start, std::uint32_t length, bool words) {
    if (!in_flash(p, start, length)) return start;
    std::uint32_t index = start - p.t.cfg.flash_start;
    for (std::uint32_t i = 0; i < length; i += words ? 2 : 1) {
        bool blank =
            p.t.flash[index + i] == 0xFF && (!words || i + 1 >= length || p.t.flash[index + i + 1] == 0xFF);
        if (!blank) return std::int64_t(start) + i;
    }
    return -1;
}

// Programming only clears bits; the result must read back as the data. A byte programmed a second time
// before an erase is a violation, even with the same data or with 0xFF.
bool program(Pod& p, std::uint32_t start, const std::vector<std::uint8_t>& data, bool words) {
    if (words && ((start & 1) || (data.size() & 1))) return false;
    if (!in_flash(p, start, std::uint32_t(data.size()))) return false;
    std::uint32_t index = start - p.t.cfg.flash_start;
    std::vector<bool>& marked = p.t.programmed;
    if (marked.size() != p.t.flash.size()) marked.resize(p.t.flash.size(), false);
    bool ok = true;
    std::size_t twice = 0, first_twice = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::uint8_t& cell = p.t.flash[index + i];
        cell = std::uint8_t(cell & data[i]);
        if (cell != data[i]) ok = false;
        if (marked[index + i] && twice++ == 0) first_twice = i;
        marked[index + i] = true;
    }
    if (twice > 0) {
        char text[96];
        std::snprintf(text, sizeof text,
                      "%zu flash byte(s) programmed twice without an erase, the first at %05X", twice,
                      unsigned(start + first_twice));
        violation(p, text);
    }
    return ok;
}

void select_page(Pod& p, std::uint32_t linear) {
    const TargetConfig& c = p.t.cfg;
    if (c.has_page_register && c.page_register < p.t.regs.size() && c.page_size)
        p.t.regs[c.page_register] = std::uint8_t(linear / c.page_size);
}

std::vector<std::uint8_t> ram_bytes(Pod& p, std::uint32_t address, std::uint32_t count) {
    std::vector<std::uint8_t> v(count);
    for (std::uint32_t i = 0; i < count; ++i)
        v[i] = rd(p, address + i);
    return v;
}

// False when the range leaves the flash (a length read from the mailbox is not trusted).
bool flash_crc(Pod& p, std::uint32_t start, std::uint32_t length, std::uint16_t* crc) {
    if (!in_flash(p, start, length)) return false;
    std::uint32_t index = start - p.t.cfg.flash_start;
    for (std::uint32_t i = 0; i < length; ++i)
        *crc = crc16_update(*crc, p.t.flash[index + i]);
    return true;
}

std::size_t record_call(Pod& p, bool mailbox, std::uint32_t code, const std::uint32_t* params, int n) {
    AlgorithmCall c;
    c.time_us = now_us();
    c.mailbox = mailbox;
    c.code = code;
    for (int i = 0; i < n && i < 7; ++i)
        c.params[i] = params[i];
    c.status = 0x01;
    p.calls.push_back(c);
    return p.calls.size() - 1;
}

// ---------------------------------------------------------------------------------------------------
// Mailbox

std::uint32_t field_address(const Pod& p, int slot) {
    return p.t.slots[slot].base + p.t.mb_size + MB_CODE;
}

// Parameters 1-4 and 5-7 of the command block at `block` (host values, least significant byte first).
void read_params(Pod& p, std::uint32_t block, std::uint32_t prm[7]) {
    for (int i = 0; i < 4; ++i)
        prm[i] = rd32le(p, block + MB_PARAM1 + 4 * i);
    for (int i = 0; i < 3; ++i)
        prm[4 + i] = rd32le(p, block + MB_RESULT1 + 4 * i);
}

void complete_mailbox(Pod& p, int s) {
    Target& t = p.t;
    MailboxSlot& slot = t.slots[s];
    std::uint32_t block = slot.base + t.mb_size;
    std::uint32_t prm[7];
    read_params(p, block, prm);
    std::uint32_t code = slot.code;
    bool ok = true;
    std::uint32_t result1 = 0, result2 = 0;
    bool supported = code == 1 || (code >= 19 && code <= 24) || // the user commands of the algorithm file
                     std::find(t.capabilities.begin(), t.capabilities.end(), code) != t.capabilities.end();
    if (!supported || fails(p, code)) {
        ok = false;
    } else {
        switch (code) {
        case 1:
            result1 = std::uint32_t(t.capabilities.size());
            result2 = t.capability_list;
            break;
        case 2: {
            std::uint32_t proof =
                p.cfg.algorithm.has_sync_proof ? p.cfg.algorithm.sync_proof : (prm[0] ^ prm[1]);
            wr32be(p, block + MB_RESULT1, proof); // read back most significant byte first
            break;
        }
        case 5:
        case 6: {
            std::int64_t bad = blank_check(p, prm[0], prm[1], code == 6);
            if (bad >= 0) {
                ok = false;
                result1 = std::uint32_t(bad) + (code == 6 ? 2 : 1);
            }
            break;
        }
        case 9:
            ok = erase_range(p, prm[0], prm[1]);
            break;
        case 10:
        case 11: {
            // The data transfer: +0x00 target address, +0x04 count, +0x08 where the data lies.
            // The data lies in the slot's buffer, inside the 64 KB the CPU sees, whatever size the
            // algorithm's header claims.
            std::uint32_t count = prm[1];
            if (count > t.mb_size || count > 0x10000) {
                ok = false;
                break;
            }
            ok = program(p, prm[0], ram_bytes(p, prm[2], count), code == 11);
            break;
        }
        case 16:
            select_page(p, prm[0]);
            break;
        case 50: {
            std::uint16_t crc = std::uint16_t(prm[2]);
            ok = flash_crc(p, prm[0], prm[1], &crc);
            result1 = crc;
            break;
        }
        default:
            break; // 3, 14 and the user commands just complete
        }
    }
    if (code != 2) {
        wr32le(p, block + MB_RESULT1, result1);
        wr32le(p, block + MB_RESULT1 + 4, result2);
    }
    std::uint8_t status = ok ? STATUS_OK : STATUS_ERROR;
    std::uint32_t field = field_address(p, s);
    wr(p, field, status);
    wr(p, field + 1, 0);
    wr(p, field + 2, 0);
    wr(p, field + 3, 0);
    slot.busy = false;
    if (slot.call_index < p.calls.size()) p.calls[slot.call_index].status = status;
}

// The code field was written: `first` and `last` tell whether the write reached its first and its last
// byte. A data post puts the code first (a host value), a plain post last (a target long); a write that
// only reaches the last byte (the rest of a block delivered in pieces) cannot carry a data post's code.
void pick_up(Pod& p, int s, bool first, bool last) {
    Target& t = p.t;
    MailboxSlot& slot = t.slots[s];
    if (slot.base == 0) return;
    std::uint32_t field = field_address(p, s);
    std::uint8_t f0 = rd(p, field), f3 = rd(p, field + 3);
    std::uint32_t code = 0;
    if (first && f0 != 0 && f0 != STATUS_ERROR)
        code = f0;
    else if (last)
        code = f3;
    if (code == 0) return;
    if (slot.busy) {
        violation(p, "command posted into a busy mailbox slot");
        return;
    }
    // Busy in the same access that delivered the code: the status byte now holds the code.
    wr(p, field, std::uint8_t(code));
    wr(p, field + 1, 0);
    wr(p, field + 2, 0);
    wr(p, field + 3, 0);
    slot.busy = true;
    slot.code = code;
    std::uint32_t prm[7];
    read_params(p, slot.base + t.mb_size, prm);
    slot.call_index = record_call(p, true, code, prm, 7);
    slot.hanging = hangs(p, code);
    slot.due_us = now_us() + p.cfg.algorithm.latency_us;
    if (!slot.hanging && p.cfg.algorithm.latency_us == 0) complete_mailbox(p, s);
}

// ---------------------------------------------------------------------------------------------------
// Table functions

struct TableCall {
    std::uint8_t entry = 0;
    bool paged = false;
    std::uint16_t timing_words = 0;
};

void finish_table(Pod& p) {
    Target& t = p.t;
    TableCall tc{t.trap_entry, t.trap_paged, t.trap_timing_words};
    CpuRegisters& r = t.cpu;
    std::uint16_t sp = r.sp;
    std::uint32_t hi_start = tc.paged ? rd16(p, std::uint16_t(sp - 2)) : 0;
    std::uint32_t hi_len = tc.paged ? rd16(p, std::uint16_t(sp - 4)) : 0;
    std::uint32_t start = (hi_start << 16) | r.y;
    bool ok = true;
    std::int64_t bad = -1;
    if (fails(p, tc.entry)) {
        ok = false;
    } else {
        switch (tc.entry) {
        case 5:
        case 6: {
            std::uint32_t length = (hi_len << 16) | r.d;
            bad = blank_check(p, start, length, tc.entry == 6);
            ok = bad < 0;
            break;
        }
        case 7:
        case 8:
        case 9:
            ok = erase_range(p, start, (hi_len << 16) | r.d);
            break;
        case 10:
        case 11:
            ok = program(p, start, ram_bytes(p, r.x, r.d), tc.entry == 11);
            break;
        case 14:
            r.x = tc.timing_words;
            break;
        case 16:
            select_page(p, start);
            break;
        default:
            break; // 12, 13, 17 and the user slots
        }
    }
    if (bad >= 0) {
        std::uint32_t reported = std::uint32_t(bad) + (tc.entry == 6 ? 2 : 1);
        r.y = std::uint16_t(reported);
        if (tc.paged) wr16(p, std::uint16_t(sp - 2), std::uint16_t(reported >> 16));
    }
    r.d = ok ? 0 : 1;
    if (tc.paged && tc.entry >= 5 && tc.entry <= 9) wr16(p, std::uint16_t(sp - 4), ok ? 0 : 1);
    if (!p.calls.empty()) p.calls.back().status = ok ? STATUS_OK : STATUS_ERROR;
    enter_background(p);
    if (t.state == RunState::Running) t.trap_hanging = true; // done, but the CPU never stops
}

} // namespace

void algorithm_reset(Pod& p) {
    Target& t = p.t;
    t.mb_entry = 0;
    t.mb_size = 0;
    t.slots = {};
    t.capabilities.clear();
    t.capability_list = 0;
    t.trap_due_us = 0;
    t.trap_hanging = false;
}

bool algorithm_trap_at_go(Pod& p) {
    Target& t = p.t;
    std::uint16_t pc = t.cpu.pc;
    if (rd(p, pc) != 0x00 || rd(p, pc + 1) != 0x50 || rd(p, pc + 2) != 0x53) return false;
    std::uint8_t kind = rd(p, pc + 3);
    if (kind == KIND_MAILBOX) {
        std::uint16_t header = rd16(p, pc + 4);
        std::uint32_t b1 = rd32be(p, header + 0x10), size = rd32be(p, header + 0x14),
                      b2 = rd32be(p, header + 0x18);
        bool same = t.mb_entry == pc && t.mb_size == size && t.slots[0].base == b1 && t.slots[1].base == b2;
        if (!same) {
            t.slots = {};
            t.slots[0].base = b1;
            t.slots[1].base = b2;
        }
        t.mb_entry = pc;
        t.mb_size = size;
        t.module_start = rd32be(p, header + 0x04);
        t.module_size = rd32be(p, header + 0x08);
        std::uint8_t n = rd(p, pc + 6);
        t.capability_list = std::uint16_t(pc + 7);
        t.capabilities = ram_bytes(p, t.capability_list, n);
        t.mode = RunMode::Mailbox;
        // Commands written while the CPU was stopped are taken now, and so is one it had not taken yet
        // when it stopped: that pick-up is not due again.
        for (int s = 0; s < 2; ++s) {
            MailboxSlot& slot = t.slots[s];
            slot.post_waiting = slot.post_first = slot.post_last = false;
            if (!slot.busy) pick_up(p, s, true, true);
        }
        return true;
    }
    if (kind == KIND_TABLE) {
        TableCall tc;
        tc.entry = rd(p, pc + 4);
        tc.paged = (rd(p, pc + 5) & 1) != 0;
        tc.timing_words = rd16(p, pc + 6);
        t.trap_entry = tc.entry;
        t.trap_paged = tc.paged;
        t.trap_timing_words = tc.timing_words;
        std::uint16_t sp = t.cpu.sp;
        std::uint32_t prm[4] = {
            (tc.paged ? std::uint32_t(rd16(p, std::uint16_t(sp - 2))) << 16 : 0) | t.cpu.y,
            (tc.paged && tc.entry < 10 ? std::uint32_t(rd16(p, std::uint16_t(sp - 4))) << 16 : 0) | t.cpu.d,
            t.cpu.x, sp};
        record_call(p, false, tc.entry, prm, 4);
        t.mode = RunMode::Trap;
        t.trap_hanging = hangs(p, tc.entry);
        t.trap_due_us = now_us() + p.cfg.algorithm.latency_us;
        if (!t.trap_hanging && p.cfg.algorithm.latency_us == 0) finish_table(p);
        return true;
    }
    return false;
}

void algorithm_after_write(Pod& p, std::uint16_t address, std::size_t count) {
    Target& t = p.t;
    if (t.state != RunState::Running || t.mode != RunMode::Mailbox) return;
    for (int s = 0; s < 2; ++s) {
        if (t.slots[s].base == 0) continue;
        std::uint32_t field = field_address(p, s);
        std::uint64_t a = address, e = std::uint64_t(address) + count;
        if (!(a < field + 4 && e > field)) continue;
        MailboxSlot& slot = t.slots[s];
        if (p.cfg.algorithm.pickup_us == 0 || slot.busy) {
            pick_up(p, s, a <= field, e >= field + 4);
            continue;
        }
        // The algorithm looks at its mailbox only now and then: until it does, the field holds what
        // the host wrote.
        if (!slot.post_waiting) slot.pickup_due_us = now_us() + p.cfg.algorithm.pickup_us;
        slot.post_waiting = true;
        slot.post_first = slot.post_first || a <= field;
        slot.post_last = slot.post_last || e >= field + 4;
    }
}

void algorithm_sync(Pod& p, std::uint64_t now) {
    Target& t = p.t;
    if (t.mode == RunMode::Mailbox) {
        for (int s = 0; s < 2; ++s) {
            MailboxSlot& slot = t.slots[s];
            if (slot.post_waiting && now >= slot.pickup_due_us) {
                slot.post_waiting = false;
                pick_up(p, s, slot.post_first, slot.post_last);
                slot.post_first = slot.post_last = false;
            }
            if (slot.busy && !slot.hanging && now >= slot.due_us) complete_mailbox(p, s);
        }
    } else if (t.mode == RunMode::Trap) {
        if (!t.trap_hanging && now >= t.trap_due_us) finish_table(p);
    }
}

} // namespace podsim::detail
