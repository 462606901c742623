// A small CPU12 interpreter for the routines the host downloads and runs itself (the timing loop, a CRC
// routine). It knows the common loads, stores, arithmetic, shifts, branches, loop primitives, stack and
// transfer instructions with every indexed mode, MOVB/MOVW, the bit instructions and MUL; anything else
// stops the CPU (reported as a violation).
// Cycle counts are exact for the instructions of the timing loop and close for the rest.
#include "podsim/sim_internal.h"

namespace podsim::detail {

namespace {

// Condition-code masks in CCR bit order, bit 7 down to bit 0; flag() and has() each take one of
// them.
constexpr std::uint8_t CC_S = 0x80, CC_X = 0x40, CC_H = 0x20, CC_I = 0x10, CC_N = 0x08, CC_Z = 0x04,
                       CC_V = 0x02, CC_C = 0x01;

// Executes one instruction per step() on a pod's register file. It holds references, so every
// register change lands directly in the pod's CpuRegisters, and memory goes through mem_read and
// mem_write. cpu12_step builds a new Cpu for each instruction, so nothing but scratch lives here
// between steps.
struct Cpu {
    Pod& p;
    CpuRegisters& r;
    // D is the pair A:B, with A its high byte and B its low byte: D 0x1234 gives A 0x12 and B
    // 0x34. The accumulators have no storage of their own.
    std::uint8_t A() const { return std::uint8_t(r.d >> 8); }
    std::uint8_t B() const { return std::uint8_t(r.d); }
    // setA and setB replace one half of D and keep the other half.
    void setA(std::uint8_t v) { r.d = std::uint16_t((v << 8) | (r.d & 0xFF)); }
    void setB(std::uint8_t v) { r.d = std::uint16_t((r.d & 0xFF00) | v); }
    std::uint8_t rd(std::uint16_t a) { return mem_read(p, a); }
    // Reads high byte first, so a word is big-endian; the uint16 cast wraps a+1 from 0xFFFF to
    // 0x0000.
    std::uint16_t rd16(std::uint16_t a) { return std::uint16_t((rd(a) << 8) | rd(std::uint16_t(a + 1))); }
    // Each byte the routine stores also goes through after_host_write, the hook used after a host
    // write, so the pod reacts to a CPU store the same way it reacts to a host write of one byte.
    void wr(std::uint16_t a, std::uint8_t v) {
        mem_write(p, a, v);
        after_host_write(p, a, 1);
    }
    void wr16(std::uint16_t a, std::uint16_t v) {
        wr(a, std::uint8_t(v >> 8));
        wr(std::uint16_t(a + 1), std::uint8_t(v));
    }
    // Post-increments PC, so after the opcode PC points at the first operand byte; relative
    // offsets are later added to PC after all operand bytes.
    std::uint8_t fetch() { return rd(r.pc++); }
    std::uint16_t fetch16() {
        std::uint16_t v = rd16(r.pc);
        r.pc = std::uint16_t(r.pc + 2);
        return v;
    }
    void flag(std::uint8_t bit, bool on) {
        r.ccr = on ? std::uint8_t(r.ccr | bit) : std::uint8_t(r.ccr & ~bit);
    }
    bool has(std::uint8_t bit) const { return (r.ccr & bit) != 0; }
    // nz8 and nz16 touch only N and Z; each instruction sets V and C itself where it defines them.
    void nz8(std::uint8_t v) {
        flag(CC_N, v & 0x80);
        flag(CC_Z, v == 0);
    }
    void nz16(std::uint16_t v) {
        flag(CC_N, v & 0x8000);
        flag(CC_Z, v == 0);
    }
    // The stack grows downward: SP is decremented first and the value is stored at the new SP, so
    // SP points at the last pushed byte. push16 puts the high byte at SP and the low byte at SP+1,
    // which is the order pull16 reads back.
    void push8(std::uint8_t v) {
        r.sp = std::uint16_t(r.sp - 1);
        wr(r.sp, v);
    }
    void push16(std::uint16_t v) {
        r.sp = std::uint16_t(r.sp - 2);
        wr16(r.sp, v);
    }
    std::uint8_t pull8() { return rd(r.sp++); }
    std::uint16_t pull16() {
        std::uint16_t v = rd16(r.sp);
        r.sp = std::uint16_t(r.sp + 2);
        return v;
    }

    // Register field of a postbyte: 0 X, 1 Y, 2 SP, 3 PC. It returns a reference so auto increment
    // and decrement can update the register itself; PC as base means the PC value at that point of
    // decoding, past the bytes already fetched.
    std::uint16_t& index_reg(int rr) {
        switch (rr) {
        case 0:
            return r.x;
        case 1:
            return r.y;
        case 2:
            return r.sp;
        default:
            return r.pc;
        }
    }

    // Indexed addressing: returns the effective address; `extra` counts the cycles of the mode.
    std::uint16_t indexed(int* extra) {
        std::uint8_t xb = fetch();
        *extra = 0;
        // Bit 5 clear: base in bits 7-6 and a signed 5-bit offset in bits 4-0, with no extra
        // cycles. Example: xb 0x1F gives rr 0 and offset 0x1F - 32 = -1, so the address is X-1.
        if ((xb & 0x20) == 0) { // 5-bit constant offset
            int rr = (xb >> 6) & 3;
            int off = xb & 0x1F;
            if (off & 0x10) off -= 32;
            return std::uint16_t(index_reg(rr) + off);
        }
        // Prefix 111 goes to the modes further down, so base 3 (PC) never reaches this branch. The
        // low nibble 0-7 adds 1..8 and 8-F adds -8..-1: n 0 is +1, n 0xF is -1. Bit 4 set means
        // post: the old register value is the address. Otherwise the register is updated first and
        // its new value is the address.
        if ((xb & 0xE0) != 0xE0) { // auto increment / decrement
            int rr = (xb >> 6) & 3;
            int n = xb & 0x0F;
            int delta = n < 8 ? n + 1 : n - 16;
            std::uint16_t& reg = index_reg(rr);
            if (xb & 0x10) { // post
                std::uint16_t ea = reg;
                reg = std::uint16_t(reg + delta);
                return ea;
            }
            reg = std::uint16_t(reg + delta);
            return reg;
        }
        // In the remaining 111 forms the base register sits in bits 4-3.
        int rr = (xb >> 3) & 3;
        if ((xb & 0x04) == 0) {
            // A 9-bit offset with its sign in bit 0 and one extension byte. Example: xb 0xE1 with
            // byte 0xFF gives rr 0 and offset 255 - 256 = -1, so the address is X-1, at one extra
            // cycle.
            if ((xb & 0x02) == 0) { // 9-bit offset
                int off = fetch();
                if (xb & 0x01) off -= 256;
                *extra = 1;
                return std::uint16_t(index_reg(rr) + off);
            }
            // A 16-bit offset. Bit 0 set means indirect: the word stored at base+offset is the
            // address, and the mode costs 3 extra cycles instead of 1.
            std::uint16_t off = fetch16();
            *extra = 1;
            std::uint16_t ea = std::uint16_t(index_reg(rr) + off);
            if (xb & 0x01) { // [n16,r]
                *extra = 3;
                return rd16(ea);
            }
            return ea;
        }
        // Accumulator offsets are added unsigned, so A 0x80 adds 128, not -128. Case 3 reads the
        // address indirectly from base+D.
        switch (xb & 0x03) {
        case 0:
            return std::uint16_t(index_reg(rr) + A());
        case 1:
            return std::uint16_t(index_reg(rr) + B());
        case 2:
            return std::uint16_t(index_reg(rr) + r.d);
        default:
            *extra = 3;
            return rd16(std::uint16_t(index_reg(rr) + r.d)); // [D,r]
        }
    }

    // Operand address for the columns 9x (direct), Ax (indexed), Bx (extended) and their B-side twins.
    std::uint16_t operand_address(int mode, int* cycles) {
        // Mode 1 takes one address byte, so a direct operand lies in 0x0000-0x00FF. Mode 2 is
        // indexed. Any other mode reads a 16-bit address. Direct and extended both report 3
        // cycles; indexed reports 3 plus the mode's extra.
        int extra = 0;
        switch (mode) {
        case 1:
            *cycles = 3;
            return fetch();
        case 2: {
            std::uint16_t ea = indexed(&extra);
            *cycles = 3 + extra;
            return ea;
        }
        default:
            *cycles = 3;
            return fetch16();
        }
    }

    // C comes from the 9-bit sum and H from the low-nibble sum. V is set when both operands share
    // a sign that the result lacks. Example: 0x7F + 0x01 gives 0x80 with H, V and N set and C
    // clear.
    std::uint8_t add8(std::uint8_t a, std::uint8_t b, bool carry) {
        unsigned s = unsigned(a) + b + (carry ? 1 : 0);
        std::uint8_t res = std::uint8_t(s);
        flag(CC_H, ((a & 0x0F) + (b & 0x0F) + (carry ? 1 : 0)) > 0x0F);
        flag(CC_V, (~(a ^ b) & (a ^ res) & 0x80) != 0);
        flag(CC_C, s > 0xFF);
        nz8(res);
        return res;
    }
    // C is the borrow, set when the true difference is below zero. V is set when a and b differ in
    // sign and the result's sign differs from a. H is left alone. Example: 0x00 - 0x01 gives 0xFF
    // with C and N set and V clear.
    std::uint8_t sub8(std::uint8_t a, std::uint8_t b, bool borrow) {
        int s = int(a) - int(b) - (borrow ? 1 : 0);
        std::uint8_t res = std::uint8_t(s);
        flag(CC_V, ((a ^ b) & (a ^ res) & 0x80) != 0);
        flag(CC_C, s < 0);
        nz8(res);
        return res;
    }
    // These are the 16-bit forms with the same carry, borrow and overflow rules. They have no half
    // carry.
    std::uint16_t add16(std::uint16_t a, std::uint16_t b) {
        std::uint32_t s = std::uint32_t(a) + b;
        std::uint16_t res = std::uint16_t(s);
        flag(CC_V, (~(a ^ b) & (a ^ res) & 0x8000) != 0);
        flag(CC_C, s > 0xFFFF);
        nz16(res);
        return res;
    }
    std::uint16_t sub16(std::uint16_t a, std::uint16_t b) {
        std::int32_t s = std::int32_t(a) - std::int32_t(b);
        std::uint16_t res = std::uint16_t(s);
        flag(CC_V, ((a ^ b) & (a ^ res) & 0x8000) != 0);
        flag(CC_C, s < 0);
        nz16(res);
        return res;
    }

    // Read-modify-write group (NEG COM INC DEC LSR ROL ROR ASR ASL CLR TST), by the low opcode nibble.
    bool rmw(int op, std::uint8_t in, std::uint8_t* out) {
        std::uint8_t v = in;
        switch (op) {
        case 0x0:
            v = sub8(0, in, false);
            break;
        case 0x1:
            v = std::uint8_t(~in);
            nz8(v);
            flag(CC_V, false);
            flag(CC_C, true);
            break;
        case 0x2:
            v = std::uint8_t(in + 1);
            nz8(v);
            flag(CC_V, in == 0x7F);
            break;
        case 0x3:
            v = std::uint8_t(in - 1);
            nz8(v);
            flag(CC_V, in == 0x80);
            break;
        case 0x4:
            v = std::uint8_t(in >> 1);
            flag(CC_C, in & 1);
            nz8(v);
            flag(CC_V, has(CC_C)); // N is 0, so V = C
            break;
        case 0x5:
            // ROL moves the old C into bit 0 and bit 7 into C; ROR does the same at the other end.
            v = std::uint8_t((in << 1) | (has(CC_C) ? 1 : 0));
            flag(CC_C, in & 0x80);
            nz8(v);
            // After every shift and rotate V is N xor C, taken from the flags just set.
            flag(CC_V, has(CC_N) != has(CC_C));
            break;
        case 0x6:
            v = std::uint8_t((in >> 1) | (has(CC_C) ? 0x80 : 0));
            flag(CC_C, in & 1);
            nz8(v);
            flag(CC_V, has(CC_N) != has(CC_C));
            break;
        case 0x7:
            v = std::uint8_t((in >> 1) | (in & 0x80));
            flag(CC_C, in & 1);
            nz8(v);
            flag(CC_V, has(CC_N) != has(CC_C));
            break;
        case 0x8:
            v = std::uint8_t(in << 1);
            flag(CC_C, in & 0x80);
            nz8(v);
            flag(CC_V, has(CC_N) != has(CC_C));
            break;
        case 0x9:
            v = 0;
            flag(CC_N, false);
            flag(CC_Z, true);
            flag(CC_V, false);
            flag(CC_C, false);
            break;
        default:
            return false;
        }
        *out = v;
        return true;
    }

    bool branch_taken(int op) {
        // The low opcode nibble picks the condition. 2-5 test C and Z, the unsigned comparisons.
        // 6-B test a single flag. C-F combine N, V and Z, the signed comparisons. Nibble 0 always
        // branches and nibble 1 never does.
        bool c = has(CC_C), z = has(CC_Z), n = has(CC_N), v = has(CC_V);
        switch (op & 0x0F) {
        case 0x0:
            return true;
        case 0x1:
            return false;
        case 0x2:
            return !(c || z);
        case 0x3:
            return c || z;
        case 0x4:
            return !c;
        case 0x5:
            return c;
        case 0x6:
            return !z;
        case 0x7:
            return z;
        case 0x8:
            return !v;
        case 0x9:
            return v;
        case 0xA:
            return !n;
        case 0xB:
            return n;
        case 0xC:
            return n == v;
        case 0xD:
            return n != v;
        case 0xE:
            return !z && n == v;
        default:
            return z || n != v;
        }
    }

    // Transfer/exchange register numbers: 0 A, 1 B, 2 CCR, 4 D, 5 X, 6 Y, 7 SP.
    bool reg_get(int n, std::uint16_t* v, bool* wide) {
        *wide = n >= 4;
        switch (n) {
        case 0:
            *v = A();
            return true;
        case 1:
            *v = B();
            return true;
        case 2:
            *v = r.ccr;
            return true;
        case 4:
            *v = r.d;
            return true;
        case 5:
            *v = r.x;
            return true;
        case 6:
            *v = r.y;
            return true;
        case 7:
            *v = r.sp;
            return true;
        default:
            return false;
        }
    }
    // The 8-bit targets take only the low byte of v.
    void reg_set(int n, std::uint16_t v) {
        switch (n) {
        case 0:
            setA(std::uint8_t(v));
            break;
        case 1:
            setB(std::uint8_t(v));
            break;
        case 2:
            r.ccr = std::uint8_t(v);
            break;
        case 4:
            r.d = v;
            break;
        case 5:
            r.x = v;
            break;
        case 6:
            r.y = v;
            break;
        case 7:
            r.sp = v;
            break;
        default:
            break;
        }
    }

    // MOVB / MOVW: 0x08-0x0D and 0x00-0x05 (imm-idx, ext-idx, idx-idx, imm-ext, ext-ext, idx-ext).
    int move(std::uint8_t op) {
        bool word = op < 0x08;
        int form = op & 0x07;
        int extra = 0;
        std::uint16_t src_ea = 0, dst_ea = 0, value = 0;
        auto read_src_imm = [&] { value = word ? fetch16() : fetch(); };
        switch (form) {
        case 0: // #, idx: the postbyte comes first
            dst_ea = indexed(&extra);
            read_src_imm();
            break;
        case 1: // ext, idx
            dst_ea = indexed(&extra);
            src_ea = fetch16();
            value = word ? rd16(src_ea) : rd(src_ea);
            break;
        case 2: // idx, idx
            src_ea = indexed(&extra);
            value = word ? rd16(src_ea) : rd(src_ea);
            dst_ea = indexed(&extra);
            break;
        case 3: // #, ext
            read_src_imm();
            dst_ea = fetch16();
            break;
        case 4: // ext, ext
            src_ea = fetch16();
            value = word ? rd16(src_ea) : rd(src_ea);
            dst_ea = fetch16();
            break;
        default: // idx, ext
            src_ea = indexed(&extra);
            value = word ? rd16(src_ea) : rd(src_ea);
            dst_ea = fetch16();
            break;
        }
        if (word)
            wr16(dst_ea, value);
        else
            wr(dst_ea, std::uint8_t(value));
        return 5;
    }

    // BSET / BCLR / BRSET / BRCLR on an operand address already decoded.
    int bit_op(int kind, std::uint16_t ea, int base_cycles) {
        std::uint8_t mask = fetch();
        std::uint8_t m = rd(ea);
        if (kind == 0 || kind == 1) { // BSET, BCLR
            std::uint8_t v = kind == 0 ? std::uint8_t(m | mask) : std::uint8_t(m & ~mask);
            wr(ea, v);
            nz8(v);
            flag(CC_V, false);
            return base_cycles;
        }
        int off = std::int8_t(fetch());
        bool taken = kind == 2 ? (std::uint8_t(~m) & mask) == 0 : (m & mask) == 0; // BRSET : BRCLR
        if (taken) r.pc = std::uint16_t(r.pc + off);
        return base_cycles + 1;
    }

    // This is the 0x18 page. Only MOVB and MOVW and the five accumulator-to-accumulator operations
    // are known; any other opcode gives -1.
    int page2() {
        std::uint8_t op = fetch();
        if (op <= 0x05 || (op >= 0x08 && op <= 0x0D)) return move(op);
        switch (op) {
        case 0x06:
            setA(add8(A(), B(), false));
            return 2; // ABA
        case 0x0E:    // TAB
            setB(A());
            nz8(B());
            flag(CC_V, false);
            return 2;
        case 0x0F: // TBA
            setA(B());
            nz8(A());
            flag(CC_V, false);
            return 2;
        case 0x16:
            setA(sub8(A(), B(), false));
            return 2; // SBA
        case 0x17:
            sub8(A(), B(), false);
            return 2; // CBA
        default:
            return -1;
        }
    }

    // In the postbyte, bits 7-5 are the kind: 0 and 1 decrement, 2 and 3 only test, 4 and 5
    // increment. Even kinds branch on zero and odd kinds on nonzero. Bit 4 is the sign of the
    // 9-bit offset. Example: lb 0x35 with offset 0xFC decrements X and branches back by 4 while X
    // is not 0. CCR and kinds 6-7 are rejected, and an 8-bit register tests only its low byte.
    int loop_primitive() {
        std::uint8_t lb = fetch();
        int off = fetch();
        if (lb & 0x10) off -= 256;
        int n = lb & 0x07;
        std::uint16_t v = 0;
        bool wide = false;
        if (!reg_get(n, &v, &wide) || n == 2) return -1;
        int kind = (lb >> 5) & 7;
        if (kind == 0 || kind == 1) v = std::uint16_t(v - 1);
        if (kind == 4 || kind == 5) v = std::uint16_t(v + 1);
        if (kind > 5) return -1;
        if (kind != 2 && kind != 3) reg_set(n, v);
        bool zero = wide ? v == 0 : (v & 0xFF) == 0;
        bool want_zero = (kind % 2) == 0;
        if (zero == want_zero) r.pc = std::uint16_t(r.pc + off);
        return 3;
    }

    // Returns the instruction's cycle count, 0 when BGND halted the target, or -1 for an opcode it
    // does not know. The single opcodes in the switch go first, then the ranges for branches, RMW,
    // TST and stores, and the rest from 0x80 upward goes to alu.
    int step() {
        std::uint16_t at = r.pc;
        std::uint8_t op = fetch();
        int cyc = 0;
        switch (op) {
        case 0x00: // BGND
            // PC is put back on the BGND first, so a halted target shows PC at that instruction.
            // With ST_ENBDM clear, PC moves past it and BGND costs 5 cycles like a no-op.
            r.pc = at;
            if (p.t.status & ST_ENBDM) {
                enter_background(p);
                return p.t.state == RunState::Halted ? 0 : 5; // a target that never halts spins here
            }
            r.pc = std::uint16_t(at + 1);
            return 5;
        case 0x02:
            // INX, DEX, INY and DEY change only Z.
            r.y++;
            flag(CC_Z, r.y == 0);
            return 1; // INY
        case 0x03:
            r.y--;
            flag(CC_Z, r.y == 0);
            return 1; // DEY
        case 0x08:
            r.x++;
            flag(CC_Z, r.x == 0);
            return 1; // INX
        case 0x09:
            r.x--;
            flag(CC_Z, r.x == 0);
            return 1; // DEX
        case 0x04:
            return loop_primitive();
        case 0x05:
            r.pc = indexed(&cyc);
            return 3 + cyc; // JMP idx
        case 0x06:
            r.pc = fetch16();
            return 3; // JMP ext
        case 0x07: {  // BSR
            // The pushed return address is PC after the offset byte, and the offset is relative to
            // that same PC.
            int off = std::int8_t(fetch());
            push16(r.pc);
            r.pc = std::uint16_t(r.pc + off);
            return 4;
        }
        case 0x10:
            r.ccr &= fetch();
            return 1; // ANDCC
        case 0x14:
            r.ccr |= fetch();
            return 1; // ORCC
        case 0x15: {  // JSR idx
            std::uint16_t ea = indexed(&cyc);
            push16(r.pc);
            r.pc = ea;
            return 4 + cyc;
        }
        case 0x16: { // JSR ext
            std::uint16_t ea = fetch16();
            push16(r.pc);
            r.pc = ea;
            return 4;
        }
        case 0x17: { // JSR dir
            std::uint16_t ea = fetch();
            push16(r.pc);
            r.pc = ea;
            return 4;
        }
        case 0x18:
            return page2();
        case 0x12: // MUL
            // MUL multiplies A by B unsigned into D. C takes bit 7 of the result and N, Z and V
            // are untouched. Example: 0x10 x 0x08 gives D 0x0080 and sets C.
            r.d = std::uint16_t(A() * B());
            flag(CC_C, r.d & 0x80);
            return 3;
        case 0x0C:
        case 0x0D:
        case 0x0E:
        case 0x0F: { // BSET BCLR BRSET BRCLR, indexed
            // op - 0x0C gives 0 BSET, 1 BCLR, 2 BRSET, 3 BRCLR, the numbering bit_op expects; the
            // 0x1C and 0x4C groups use the same numbering.
            std::uint16_t ea = indexed(&cyc);
            return bit_op(op - 0x0C, ea, 4 + cyc);
        }
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
            return bit_op(op - 0x1C, fetch16(), 4); // extended
        case 0x4C:
        case 0x4D:
        case 0x4E:
        case 0x4F:
            return bit_op(op - 0x4C, fetch(), 4); // direct
        case 0x19:
            // LEA loads the effective address itself into the register and changes no flags.
            r.y = indexed(&cyc);
            return 2 + cyc; // LEAY
        case 0x1A:
            r.x = indexed(&cyc);
            return 2 + cyc; // LEAX
        case 0x1B:
            r.sp = indexed(&cyc);
            return 2 + cyc; // LEAS
        // From 0x30 to 0x3B every pull costs 3 cycles and every push 2.
        case 0x30:
            r.x = pull16();
            return 3;
        case 0x31:
            r.y = pull16();
            return 3;
        case 0x32:
            setA(pull8());
            return 3;
        case 0x33:
            setB(pull8());
            return 3;
        case 0x34:
            push16(r.x);
            return 2;
        case 0x35:
            push16(r.y);
            return 2;
        case 0x36:
            push8(A());
            return 2;
        case 0x37:
            push8(B());
            return 2;
        case 0x38:
            // Pulling CCR replaces every flag bit, I, X and S included.
            r.ccr = pull8();
            return 3;
        case 0x39:
            push8(r.ccr);
            return 2;
        case 0x3A:
            r.d = pull16();
            return 3;
        case 0x3B:
            push16(r.d);
            return 2;
        case 0x3D:
            r.pc = pull16();
            return 5; // RTS
        case 0x49: {  // LSRD
            // LSRD shifts bit 0 of D into C. N always ends up clear, so V equals C.
            flag(CC_C, r.d & 1);
            r.d = std::uint16_t(r.d >> 1);
            nz16(r.d);
            flag(CC_V, has(CC_C));
            return 1;
        }
        case 0x59: { // ASLD
            flag(CC_C, r.d & 0x8000);
            r.d = std::uint16_t(r.d << 1);
            nz16(r.d);
            flag(CC_V, has(CC_N) != has(CC_C));
            return 1;
        }
        case 0x87:
            setA(0);
            // CLRA and CLRB call rmw case 9 only for its flags, which clear N, V and C and set Z;
            // the result goes to scratch and is dropped.
            rmw(0x9, 0, &scratch);
            return 1; // CLRA
        case 0xC7:
            setB(0);
            rmw(0x9, 0, &scratch);
            return 1; // CLRB
        case 0x97:
            nz8(A());
            flag(CC_V, false);
            flag(CC_C, false);
            return 1; // TSTA
        case 0xD7:
            nz8(B());
            flag(CC_V, false);
            flag(CC_C, false);
            return 1; // TSTB
        case 0xA7:
            return 1; // NOP
        case 0xB7: {  // TFR / EXG
            // Bit 7 of the postbyte picks EXG, with the source in bits 6-4 and the destination in
            // bits 2-0. TFR from an 8-bit register to a 16-bit one sign-extends, so B 0x80 copied
            // to X gives 0xFF80. A 16-bit value copied to an 8-bit register keeps its low byte.
            // EXG swaps without extending.
            std::uint8_t pb = fetch();
            int src = (pb >> 4) & 7, dst = pb & 7;
            std::uint16_t sv = 0, dv = 0;
            bool sw = false, dw = false;
            if (!reg_get(src, &sv, &sw) || !reg_get(dst, &dv, &dw)) return -1;
            if (pb & 0x80) {
                reg_set(dst, sv);
                reg_set(src, dv);
            } else {
                if (!sw && dw) sv = std::uint16_t(std::int16_t(std::int8_t(sv))); // sign extension
                reg_set(dst, sv);
            }
            return 1;
        }
        default:
            break;
        }
        // A taken branch costs 3 cycles and one not taken costs 1. The offset counts from PC after
        // the offset byte, so 0x26 0xFE (BNE -2) loops on itself until Z is set.
        if (op >= 0x20 && op <= 0x2F) { // short branches
            int off = std::int8_t(fetch());
            if (branch_taken(op)) {
                r.pc = std::uint16_t(r.pc + off);
                return 3;
            }
            return 1;
        }
        // 0x40-0x48 act on A and 0x50-0x58 on B. 0x49 and 0x59 never arrive here because LSRD and
        // ASLD are caught above, and CLRA and CLRB are 0x87 and 0xC7.
        if ((op >= 0x40 && op <= 0x48) || (op >= 0x50 && op <= 0x58)) { // accumulator RMW
            std::uint8_t out = 0;
            bool on_a = op < 0x50;
            if (!rmw(op & 0x0F, on_a ? A() : B(), &out)) return -1;
            on_a ? setA(out) : setB(out);
            return 1;
        }
        // 0x60-0x69 are indexed and 0x70-0x79 extended. Nibble 9 (CLR) is included for memory.
        // Both modes cost 4 cycles plus any indexed extra.
        if ((op >= 0x60 && op <= 0x69) || (op >= 0x70 && op <= 0x79)) { // memory RMW
            std::uint16_t ea = op < 0x70 ? indexed(&cyc) : fetch16();
            std::uint8_t out = 0;
            if (!rmw(op & 0x0F, rd(ea), &out)) return -1;
            wr(ea, out);
            return 4 + cyc;
        }
        if (op == 0xE7 || op == 0xF7) { // TST memory
            std::uint16_t ea = op == 0xE7 ? indexed(&cyc) : fetch16();
            nz8(rd(ea));
            flag(CC_V, false);
            flag(CC_C, false);
            return 3 + cyc;
        }
        if ((op >= 0x5A && op <= 0x5F) || (op >= 0x6A && op <= 0x6F) ||
            (op >= 0x7A && op <= 0x7F)) { // stores
            int mode = op < 0x60 ? 1 : (op < 0x70 ? 2 : 3);
            std::uint16_t ea = operand_address(mode, &cyc);
            switch (op & 0x0F) {
            case 0xA:
                wr(ea, A());
                nz8(A());
                break;
            case 0xB:
                wr(ea, B());
                nz8(B());
                break;
            case 0xC:
                wr16(ea, r.d);
                nz16(r.d);
                break;
            case 0xD:
                wr16(ea, r.y);
                nz16(r.y);
                break;
            case 0xE:
                wr16(ea, r.x);
                nz16(r.x);
                break;
            default:
                wr16(ea, r.sp);
                nz16(r.sp);
                break;
            }
            flag(CC_V, false);
            return cyc - 1 < 2 ? 2 : cyc - 1;
        }
        if (op >= 0x80) return alu(op);
        return -1;
    }

    // Bits 5-4 give the mode, which is why 0xC0-0xFF repeat the 0x80-0xBF modes for side B. Column
    // 3 and columns C-F take 16-bit operands. Example: 0xCC is LDD with a 16-bit immediate at 2
    // cycles; 0xFE is LDX extended at 3 cycles.
    int alu(std::uint8_t op) {
        int mode = (op >> 4) & 3; // 0 immediate, 1 direct, 2 indexed, 3 extended
        int low = op & 0x0F;
        bool side_b = op >= 0xC0;
        bool wide = low == 0x3 || low >= 0xC;
        int cyc = 1;
        std::uint16_t operand = 0;
        std::uint16_t ea = 0;
        if (mode == 0) {
            operand = wide ? fetch16() : fetch();
            cyc = wide ? 2 : 1;
        } else {
            ea = operand_address(mode, &cyc);
            operand = wide ? rd16(ea) : rd(ea);
        }
        std::uint8_t acc = side_b ? B() : A();
        auto put = [&](std::uint8_t v) { side_b ? setB(v) : setA(v); };
        switch (low) {
        case 0x0:
            put(sub8(acc, std::uint8_t(operand), false));
            break; // SUB
        case 0x1:
            sub8(acc, std::uint8_t(operand), false);
            break; // CMP
        case 0x2:
            put(sub8(acc, std::uint8_t(operand), has(CC_C)));
            break; // SBC
        case 0x3:
            if (side_b)
                r.d = add16(r.d, operand); // ADDD
            else
                r.d = sub16(r.d, operand); // SUBD
            break;
        case 0x4:
            // AND, EOR and ORA set N and Z, clear V and leave C as it was.
            put(std::uint8_t(acc & operand));
            nz8(std::uint8_t(acc & operand));
            flag(CC_V, false);
            break;
        case 0x5:
            nz8(std::uint8_t(acc & operand));
            flag(CC_V, false);
            break; // BIT
        case 0x6:
            put(std::uint8_t(operand));
            nz8(std::uint8_t(operand));
            flag(CC_V, false);
            break; // LDA
        case 0x7:
            return -1; // the x7 column is handled before (CLR, TST, NOP, TFR)
        case 0x8:
            put(std::uint8_t(acc ^ operand));
            nz8(std::uint8_t(acc ^ operand));
            flag(CC_V, false);
            break;
        case 0x9:
            put(add8(acc, std::uint8_t(operand), has(CC_C)));
            break; // ADC
        case 0xA:
            put(std::uint8_t(acc | operand));
            nz8(std::uint8_t(acc | operand));
            flag(CC_V, false);
            break;
        case 0xB:
            put(add8(acc, std::uint8_t(operand), false));
            break; // ADD
        case 0xC:
            // On side A the C-F columns compare: sub16 sets the flags and its result is dropped.
            if (side_b) {
                r.d = operand;
                nz16(operand);
                flag(CC_V, false);
            } // LDD
            else
                sub16(r.d, operand); // CPD
            break;
        case 0xD:
            if (side_b) {
                r.y = operand;
                nz16(operand);
                flag(CC_V, false);
            } // LDY
            else
                sub16(r.y, operand); // CPY
            break;
        case 0xE:
            if (side_b) {
                r.x = operand;
                nz16(operand);
                flag(CC_V, false);
            } // LDX
            else
                sub16(r.x, operand); // CPX
            break;
        default:
            if (side_b) {
                r.sp = operand;
                nz16(operand);
                flag(CC_V, false);
            } // LDS
            else
                sub16(r.sp, operand); // CPS
            break;
        }
        return cyc;
    }

    // Receives rmw's result when only the flags it sets are wanted.
    std::uint8_t scratch = 0;
};

} // namespace

// Runs one instruction on the pod's registers. A negative count puts PC back on the opcode's first
// byte, so the instruction that stopped the CPU can be reported where it starts.
int cpu12_step(Pod& p) {
    Cpu cpu{p, p.t.cpu};
    std::uint16_t at = p.t.cpu.pc;
    int c = cpu.step();
    if (c < 0) p.t.cpu.pc = at;
    return c;
}

} // namespace podsim::detail
