// The parallel-port front end of the simulated pods: the PC registers of the port a pod hangs on, with
// the pod's side of the byte handshake over the same pod and target models as the USB channel.
#include "podsim/sim_internal.h"

namespace podsim {

using namespace detail;

namespace {

// Control register bits as the port's register holds them.
constexpr std::uint8_t CTL_TOGGLE = 0x01; // each change latches a byte
constexpr std::uint8_t CTL_MORE = 0x02;   // clear on the toggle of a command's last byte
constexpr std::uint8_t CTL_RUN = 0x04;    // clear: the pod resets its side of the handshake
// Status lines the pod drives; the register reads the BUSY line (bit 7) inverted.
constexpr std::uint8_t LINE_ACK = 0x08;
constexpr std::uint8_t BUSY_INVERTED = 0x80;
// Control register bits whose lines are the inverse (strobe, auto feed, select in).
constexpr std::uint8_t CONTROL_INVERTED = 0x0B;
// Block commands on this port carry no address: the pod takes it from X and moves X along.
constexpr std::uint8_t POD_EXT = 0x07, EXT_BLOCK_WRITE = 0x04, EXT_BLOCK_READ = 0x05;

// One reply byte as two nibbles on the status lines 4-7 (line 7 first): (b7 b5 b0 b3), (b6 b4 b1 b2).
void nibble_lines(std::uint8_t r, std::uint8_t* first, std::uint8_t* second) {
    auto bit = [r](int n) { return (r >> n) & 1; };
    *first = std::uint8_t(bit(7) << 7 | bit(5) << 6 | bit(0) << 5 | bit(3) << 4);
    *second = std::uint8_t(bit(6) << 7 | bit(4) << 6 | bit(1) << 5 | bit(2) << 4);
}

Pod* pod_on(std::uint32_t base) {
    for (auto& p : state().pods)
        if (p->cfg.lpt_base != 0 && p->cfg.lpt_base == base) return p.get();
    return nullptr;
}

Pod* pod_on_card(int card) {
    for (auto& p : state().pods)
        if (p->cfg.pci_card != 0 && p->cfg.pci_card == card) return p.get();
    return nullptr;
}

// The pod drives new lines once its answer time has passed.
void answer(Pod& p, std::uint8_t lines, std::uint64_t extra_us = 0) {
    LptSide& s = p.lpt;
    const std::uint64_t delay = p.cfg.lpt_ack_delay_us + extra_us;
    if (delay == 0) {
        s.lines = lines;
        s.pending = false;
        return;
    }
    s.pending_lines = lines;
    s.due_us = now_us() + delay;
    s.pending = true;
}

void settle(Pod& p) {
    LptSide& s = p.lpt;
    if (s.pending && now_us() >= s.due_us) {
        s.lines = s.pending_lines;
        s.pending = false;
    }
}

std::uint16_t hi_lo(std::uint8_t h, std::uint8_t l) {
    return std::uint16_t(h << 8 | l);
}

// Runs a whole command; the reply bytes wait for the host's nibble reads.
void execute(Pod& p) {
    LptSide& s = p.lpt;
    std::vector<std::uint8_t> wire = s.command;
    s.command.clear();
    CommandRecord rec;
    rec.time_us = now_us();
    rec.payload = wire;
    FaultState* f = choose_fault(p, wire);
    if (f && f->fault.kind == FaultKind::Unplug) p.plugged = false;
    if (!p.plugged || (f && f->fault.kind == FaultKind::NoAck)) {
        rec.executed = false;
        p.record.push_back(rec);
        s.phase = LptPhase::Executing; // never answers
        s.pending = false;
        return;
    }
    std::vector<std::uint8_t> payload = wire;
    bool moves_x = false;
    if (s.block_write_armed) {
        s.block_write_armed = false;
        payload = {POD_EXT, EXT_BLOCK_WRITE, std::uint8_t(p.t.cpu.x >> 8), std::uint8_t(p.t.cpu.x)};
        payload.insert(payload.end(), wire.begin(), wire.end());
        moves_x = true;
    } else if (wire.size() == 2 && wire[0] == POD_EXT && wire[1] == EXT_BLOCK_WRITE) {
        s.block_write_armed = true;
        payload.clear();
    } else if (wire.size() == 4 && wire[0] == POD_EXT && wire[1] == EXT_BLOCK_READ) {
        payload = {POD_EXT, EXT_BLOCK_READ, std::uint8_t(p.t.cpu.x >> 8), std::uint8_t(p.t.cpu.x),
                   wire[2], wire[3]};
        moves_x = true;
    }
    std::vector<std::uint8_t> reply;
    if (!payload.empty()) {
        target_sync(p);
        reply = pod_execute(p, payload);
    }
    if (moves_x) {
        const std::uint16_t count =
            payload[1] == EXT_BLOCK_WRITE ? std::uint16_t(payload.size() - 4) : hi_lo(payload[4], payload[5]);
        p.t.cpu.x = std::uint16_t(p.t.cpu.x + count + (count & 1u));
    }
    if (f && f->fault.kind == FaultKind::ShortReply) {
        const std::size_t drop = f->fault.value ? std::size_t(f->fault.value) : 1;
        reply.resize(drop >= reply.size() ? 0 : reply.size() - drop);
    }
    rec.reply = reply;
    p.record.push_back(rec);
    s.reply = reply;
    s.reply_at = 0;
    s.phase = LptPhase::Executing;
    s.awaiting_close = true;
    // The acknowledge of the execute byte comes when the command is done.
    const std::uint64_t late = f && f->fault.kind == FaultKind::LateReply ? f->fault.value : 0;
    answer(p, (s.control & CTL_TOGGLE) ? 0 : LINE_ACK, late);
}

// Reply phase: bit 0 up gives the first nibble of the next byte with the acknowledge line set (or,
// with nothing left, back to commands at the idle level); bit 0 down gives its second nibble.
void present(Pod& p, bool bit0) {
    LptSide& s = p.lpt;
    std::uint8_t first = 0, second = 0;
    if (bit0) {
        if (s.reply_at >= s.reply.size()) {
            s.phase = LptPhase::Command;
            answer(p, 0);
            return;
        }
        nibble_lines(s.reply[s.reply_at], &first, &second);
        answer(p, std::uint8_t(first | LINE_ACK));
    } else if (s.reply_at < s.reply.size()) {
        nibble_lines(s.reply[s.reply_at], &first, &second);
        ++s.reply_at;
        answer(p, second);
    }
}

void control_changed(Pod& p, std::uint8_t before, std::uint8_t now) {
    LptSide& s = p.lpt;
    // Leaving reset: the pod reads its boot selection from the data lines.
    if (!(before & CTL_RUN) && (now & CTL_RUN)) boot_lpt_reset(p, s.data);
    if (!(now & CTL_RUN)) {
        // Reset: an empty command, acknowledge level idle.
        s.phase = LptPhase::Command;
        s.command.clear();
        s.reply.clear();
        s.awaiting_close = false;
        s.block_write_armed = false;
        s.pending = false;
        s.lines = (now & CTL_TOGGLE) ? 0 : LINE_ACK;
        return;
    }
    if (!p.plugged) return;
    const bool toggled = ((before ^ now) & CTL_TOGGLE) != 0;
    const bool more = (now & CTL_MORE) != 0;
    const bool bit0 = (now & CTL_TOGGLE) != 0;
    switch (s.phase) {
    case LptPhase::Command:
        if (!toggled) return;
        s.command.push_back(s.data);
        if (more) {
            answer(p, bit0 ? 0 : LINE_ACK);
            return;
        }
        execute(p);
        return;
    case LptPhase::Executing:
        // Only the rise of control bit 1 after the command is done ends it.
        if (!s.awaiting_close || !more || (before & CTL_MORE) || s.pending) return;
        s.awaiting_close = false;
        s.phase = LptPhase::Reply;
        // New closing: bit 1 up with bit 0 low, the reply starts at the next rise of bit 0. Old
        // closing: straight to control 7, the first nibble (or the idle level) at once.
        if (!bit0)
            answer(p, 0);
        else
            present(p, true);
        return;
    case LptPhase::Reply:
        if (toggled) present(p, bit0);
        return;
    }
}

std::uint8_t read_register(Pod& p, int reg) {
    settle(p);
    switch (reg) {
    case 0:
        return p.lpt.data;
    case 1:
        return std::uint8_t((p.plugged ? p.lpt.lines : 0) ^ BUSY_INVERTED);
    case 2:
        return p.lpt.control;
    default:
        return 0xFF;
    }
}

void write_register(Pod& p, int reg, std::uint8_t value) {
    settle(p);
    if (reg == 0) {
        p.lpt.data = value;
    } else if (reg == 2) {
        const std::uint8_t before = p.lpt.control;
        p.lpt.control = value;
        control_changed(p, before, value);
    }
}

} // namespace

void lpt_encode_reply(std::uint8_t byte, std::uint8_t* first, std::uint8_t* second) {
    std::uint8_t a = 0, b = 0;
    nibble_lines(byte, &a, &b);
    *first = std::uint8_t((a ^ BUSY_INVERTED) & 0xF0);
    *second = std::uint8_t((b ^ BUSY_INVERTED) & 0xF0);
}

std::vector<std::uint32_t> lpt_bases() {
    std::vector<std::uint32_t> v;
    for (auto& p : state().pods)
        if (p->cfg.lpt_base != 0) v.push_back(p->cfg.lpt_base);
    return v;
}

int lpt_pod(std::uint32_t base) {
    for (std::size_t i = 0; i < state().pods.size(); ++i)
        if (state().pods[i]->cfg.lpt_base != 0 && state().pods[i]->cfg.lpt_base == base) return int(i);
    return -1;
}

std::uint8_t lpt_read(std::uint32_t base, int reg) {
    Pod* p = pod_on(base);
    return p ? read_register(*p, reg) : 0xFF;
}

void lpt_write(std::uint32_t base, int reg, std::uint8_t value) {
    if (Pod* p = pod_on(base)) write_register(*p, reg, value);
}

std::vector<int> pci_cards() {
    std::vector<int> v;
    for (auto& p : state().pods)
        if (p->cfg.pci_card != 0) v.push_back(p->cfg.pci_card);
    return v;
}

std::uint32_t pci_card_read(int card) {
    Pod* p = pod_on_card(card);
    if (!p) return 0xFFFFFFFF;
    const std::uint8_t lines = std::uint8_t(read_register(*p, 1) ^ BUSY_INVERTED);
    const std::uint32_t w = std::uint32_t((lines >> 4) & 0x0F) << 12 | std::uint32_t((lines >> 3) & 1) << 5;
    return w << 16 | p->lpt.card_out;
}

void pci_card_write(int card, std::uint32_t value) {
    Pod* p = pod_on_card(card);
    if (!p) return;
    p->lpt.card_out = std::uint16_t(value);
    write_register(*p, 0, std::uint8_t(value));
    write_register(*p, 2, std::uint8_t(((value >> 8) ^ CONTROL_INVERTED) & 0x0F));
}

} // namespace podsim
