// The target model: flash semantics, the CPU12 interpreter and the timing loop, over the wire.
#include "host.h"

using namespace podsim_test;

namespace {

// Code run from 0x2000 (SP 0x3F00 unless the case sets one) and the registers it leaves.
struct InstrCase {
    // Printed with each failed comparison to tell the cases apart.
    const char* name;
    Bytes code; // ends with BGND
    // Registers before the run. A zero sp is replaced with 0x3F00, so the cases written as {}
    // start from all zeros and that stack.
    podsim::CpuRegisters in;
    // Expected D, X and Y when the code reaches BGND.
    std::uint16_t d, x, y;
    // Only the flag bits in ccr_mask are compared, against ccr. A mask of 0 leaves the flags
    // unchecked.
    std::uint8_t ccr_mask, ccr;
    std::uint16_t sp = 0x3F00; // the stack comes back balanced unless the code loads SP
};

// Fixture that drives one simulated pod through BDM commands and the simulator's own calls, with a
// fake clock that sets how long the target runs.
class TargetModel : public SimFixture {
protected:
    // Runs each case from 0x2000 in array order on the same target memory. Stores from one case
    // therefore stay for the next case and for the checks made after all cases have run.
    template <std::size_t N> void check_cases(const InstrCase (&cases)[N]) {
        for (const auto& c : cases) {
            podsim::CpuRegisters in = c.in;
            if (in.sp == 0) in.sp = 0x3F00;
            podsim::CpuRegisters out = run(0x2000, c.code, in);
            EXPECT_EQ(out.d, c.d) << c.name;
            EXPECT_EQ(out.x, c.x) << c.name;
            EXPECT_EQ(out.y, c.y) << c.name;
            EXPECT_EQ(out.ccr & c.ccr_mask, c.ccr) << c.name;
            EXPECT_EQ(out.sp, c.sp) << c.name << ": stack";
        }
    }

    // Loads code at `at`, sets the registers, runs until the code returns to background mode.
    podsim::CpuRegisters run(std::uint16_t at, const Bytes& code, podsim::CpuRegisters regs) {
        // Code goes in through BDM block writes, which reach RAM but not flash, so `at` must be in
        // RAM.
        write_block(at, code);
        regs.pc = at;
        podsim::set_registers(pod, regs);
        // go resumes execution from the PC that was just set.
        go();
        // Advances the fake clock by 1 ms, enough time for these short cases to reach BGND.
        clock.advance(1000);
        // Status bit 0x40 means the target is in background mode, which shows the code reached its
        // BGND.
        EXPECT_EQ(status() & 0x40, 0x40) << "did not return to background mode";
        return podsim::registers(pod);
    }
};

TEST_F(TargetModel, FlashReadsThroughItsMappingsAndIgnoresBdmWrites) {
    podsim::set_flash(pod, 0xC0000, {0x11, 0x22}); // page 0x30 offset 0
    podsim::set_flash(pod, 0xFBFFE, {0x33, 0x44}); // page 0x3E, fixed at 0x4000
    podsim::set_flash(pod, 0xFFFFE, {0x55, 0x66}); // page 0x3F, fixed at 0xC000
    // Linear 0xFBFFE is offset 0x3FFE in page 0x3E (0x3E * 0x4000 = 0xF8000), and the fixed
    // mapping at 0x4000 shows it at 0x7FFE.
    EXPECT_EQ(read_word(0x7FFE), 0x3344);
    // In the same way, page 0x3F is fixed at 0xC000: 0xFC000 + 0x3FFE = 0xFFFFE appears at 0xFFFE.
    EXPECT_EQ(read_word(0xFFFE), 0x5566);
    EXPECT_EQ(read_word(0x8000), 0x0000) << "page 0 is not flash: nothing answers";
    cmd({0xC0, 0x00, 0x30, 0x30, 0x30}); // PPAGE := 0x30
    // With PPAGE at 0x30, the 0x8000 window shows linear 0x30 * 0x4000 = 0xC0000.
    EXPECT_EQ(read_word(0x8000), 0x1122);
    // Both a word write and a block write go into the window, and neither one changes flash.
    write_word(0x8000, 0x0000);
    write_block(0x8000, {0, 0, 0, 0});
    EXPECT_EQ(podsim::flash_block(pod, 0xC0000, 2), (Bytes{0x11, 0x22})) << "BDM writes to flash are ignored";
    EXPECT_FALSE(podsim::flash_blank(pod));
    // After erase_flash, flash_blank reports the flash as blank and the window reads 0xFFFF.
    podsim::erase_flash(pod);
    EXPECT_TRUE(podsim::flash_blank(pod));
    EXPECT_EQ(read_word(0x8000), 0xFFFF) << "erased flash reads 0xFF";
}

TEST_F(TargetModel, SecuredAndUnpoweredTargets) {
    podsim::set_flash(pod, 0xFFFFE, {0x12, 0x34});
    podsim::set_secured(pod, true);
    // A secured target reads its flash as 0xFFFF.
    EXPECT_EQ(read_word(0xFFFE), 0xFFFF);
    set_reg(0x44, 0x1234);
    EXPECT_EQ(word({0x64}), 0xFFFF) << "register access is refused";
    write_word(0x1000, 0xABCD);
    EXPECT_EQ(read_word(0x1000), 0xABCD) << "RAM stays reachable";
    podsim::set_secured(pod, false);
    // Security is cleared first, so the checks below come from the loss of power alone.
    podsim::set_target_power(pod, podsim::TargetPower::None);
    // Without power the status reads 0x00, memory reads 0x0000, and the run state is Unpowered.
    EXPECT_EQ(status(), 0x00);
    EXPECT_EQ(read_word(0x1000), 0x0000);
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Unpowered);
}

TEST_F(TargetModel, TimingLoopMeasuresTheBusClock) {
    // INX / BNE back / INY / BNE back / BGND: four bus cycles per pass.
    for (std::uint32_t f : {8'000'000u, 24'000'000u}) {
        podsim::PodConfig cfg;
        cfg.target.bus_hz = f;
        cfg.target.alt_hz = 8'000'000; // the link keeps its speed; only the bus changes
        // start rebuilds the pod from cfg for each frequency.
        start(cfg);
        write_block(0x1000, {0x08, 0x26, 0xFD, 0x02, 0x26, 0xFA, 0x00, 0x00});
        // PC 0x1000, SP 0x1040, and X and Y starting from 0.
        podsim::set_registers(pod, podsim::CpuRegisters{0x1000, 0x1040, 0, 0, 0, 0xD0});
        go();
        // The loop runs for 100 ms of fake time before background stops it.
        clock.delay_us(100'000);
        background();
        ASSERT_EQ(status(), 0xC0);
        // X counts passes and Y counts each wrap of X to zero, so Y:X together form a 32-bit pass
        // count.
        std::uint32_t x = word({0x65}), y = word({0x66});
        // Passes times four cycles, over 0.1 s, give the bus rate. At 8 MHz, 800,000 cycles make
        // 200,000 passes, which is Y 3 and X 0x0D40, and 200,000 * 4 * 1e6 / 1e5 = 8e6.
        double measured = double((std::uint64_t(y) << 16) + x) * 4.0 * 1e6 / 100'000.0;
        // The allowed error is 0.1 percent of the set frequency.
        EXPECT_NEAR(measured, f, f * 0.001) << f;
    }
}

// Each case is named after the instructions it uses and ends in BGND, so run returns once it is
// done.
TEST_F(TargetModel, InterpreterInstructions) {
    const std::uint8_t N = 0x08, Z = 0x04, V = 0x02, C = 0x01;
    // Data that the indexed cases read, starting at 0x2100.
    podsim::write_cpu_block(pod, 0x2100, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08});
    podsim::write_cpu_block(pod, 0x2110, {0x21, 0x04}); // pointer for the indirect mode
    const InstrCase cases[] = {
        {"LDAA/LDAB immediate", {0x86, 0x12, 0xC6, 0x34, 0x00}, {}, 0x1234, 0, 0, Z | N, 0},
        {"LDD/ADDD", {0xCC, 0x12, 0x34, 0xC3, 0x01, 0x01, 0x00}, {}, 0x1335, 0, 0, C, 0},
        {"SUBD borrow", {0xCC, 0x00, 0x00, 0x83, 0x00, 0x01, 0x00}, {}, 0xFFFF, 0, 0, C | N, C | N},
        {"post-increment and 5-bit offset",
         {0xCE, 0x21, 0x00, 0xA6, 0x30, 0xE6, 0x05, 0x00},
         {},
         0x0107,
         0x2101,
         0,
         0,
         0},
        {"EORA/ASLD/LSRD", {0x86, 0x0F, 0x88, 0xFF, 0x59, 0x49, 0x00}, {}, 0x7000, 0, 0, C, 0},
        {"TFR/EXG/SEX",
         {0x86, 0x80, 0xB7, 0x01, 0xB7, 0x04, 0xCE, 0x11, 0x11, 0xCD, 0x22, 0x22, 0xB7, 0xD6, 0x00},
         {},
         0xFF80,
         0x2222,
         0x1111,
         0,
         0},
        {"DBNE loop", {0x08, 0x04, 0x31, 0xFC, 0x00}, {0, 0, 0, 0, 0x0005, 0xD0}, 0x0000, 5, 0, 0, 0},
        {"IBNE loop", {0x02, 0x04, 0xB5, 0xFC, 0x00}, {0, 0, 0xFFFD, 0, 0, 0xD0}, 0, 0, 3, 0, 0},
        {"PSHA/PULB", {0x86, 0x5A, 0x36, 0x33, 0x00}, {0, 0x3F00, 0, 0, 0, 0xD0}, 0x5A5A, 0, 0, 0, 0},
        {"STAA extended, TST, CMPA/BEQ",
         {0x86, 0x12, 0x7A, 0x21, 0x08, 0xF7, 0x21, 0x08, 0x81, 0x12, 0x27, 0x02, 0xC6, 0x01, 0x00},
         {},
         0x1200,
         0,
         0,
         Z,
         Z},
        {"ADDA overflow", {0x86, 0x7F, 0x8B, 0x01, 0x00}, {}, 0x8000, 0, 0, N | V | C | Z, N | V},
        {"9-bit offset, LEAX B,X, indirect, D offset",
         {0xCE, 0x21, 0x00, 0xED, 0xE0, 0x10, 0xC6, 0x02, 0x1A, 0xE5, 0xEC, 0xE3, 0x00, 0x0E, 0x00},
         {},
         0x0506,
         0x2102,
         0x2104,
         0,
         0},
        {"accumulator D offset",
         {0xCE, 0x21, 0x00, 0xCC, 0x00, 0x03, 0xA6, 0xE6, 0x00},
         {},
         0x0403,
         0x2100,
         0,
         0,
         0},
        {"BSR/RTS",
         {0x07, 0x03, 0x00, 0x00, 0x00, 0xCE, 0x00, 0x07, 0x3D},
         {0, 0x3F00, 0, 0, 0, 0xD0},
         0,
         7,
         0,
         0,
         0},
        {"CLR pre-decrement, ANDCC/ORCC",
         {0xCE, 0x21, 0x04, 0x69, 0x2E, 0x10, 0xFE, 0x14, 0x01, 0x00},
         {},
         0,
         0x2102,
         0,
         C,
         C},
        {"shifts and rotates", {0x86, 0x81, 0x47, 0xC6, 0x80, 0x55, 0x48, 0x00}, {}, 0x8001, 0, 0, C, C},
        {"ABA/TAB/TBA",
         {0x86, 0x01, 0xC6, 0x02, 0x18, 0x06, 0x18, 0x0E, 0x86, 0x00, 0x18, 0x0F, 0x00},
         {},
         0x0303,
         0,
         0,
         0,
         0},
    };
    check_cases(cases);
    // Stores made by the cases stay in memory: 0x2108 keeps the 0x12 from the STAA case.
    EXPECT_EQ(podsim::read_cpu(pod, 0x2108), 0x12);
    // The CLR case's pre-decrement leaves X at 0x2102 and clears that byte.
    EXPECT_EQ(podsim::read_cpu(pod, 0x2102), 0x00);
    // An unknown opcode adds a violation, as a later test shows, so an empty list means every byte
    // ran as a known instruction.
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, InterpreterArithmeticStackAndBranchConditions) {
    const std::uint8_t N = 0x08, Z = 0x04, C = 0x01;
    podsim::write_cpu_block(pod, 0x2100, {0x01, 0x02, 0x03, 0x04});
    // A case that loads SP gives its final SP as the last field, as the STX/STY/STS case does with
    // 0x3E00. The other cases expect a balanced 0x3F00.
    const InstrCase cases[] = {
        {"SUBA/SBCA/ADCA", {0x86, 0x10, 0x80, 0x01, 0x82, 0x01, 0x89, 0x00, 0x00}, {}, 0x0E00, 0, 0, C, 0},
        {"ANDA/ORAA/BITA", {0x86, 0xF0, 0x84, 0x3C, 0x8A, 0x01, 0x85, 0x01, 0x00}, {}, 0x3100, 0, 0, Z, 0},
        {"NEGB/COMB/INCB/DECB/RORB",
         {0xC6, 0x01, 0x50, 0x51, 0x52, 0x53, 0x56, 0x00},
         {},
         0x0080,
         0,
         0,
         C | N,
         N},
        {"INC/DEC/NEG/COM indexed",
         {0xCE, 0x21, 0x00, 0x62, 0x00, 0x63, 0x01, 0x60, 0x02, 0x61, 0x03, 0xA6, 0x00, 0xE6, 0x01, 0x00},
         {},
         0x0201,
         0x2100,
         0,
         0,
         0},
        {"PSHX/PSHY/PULX/PULY/DEX/DEY",
         {0xCE, 0x12, 0x34, 0xCD, 0x56, 0x78, 0x34, 0x35, 0x30, 0x31, 0x09, 0x03, 0x00},
         {},
         0,
         0x5677,
         0x1233,
         0,
         0},
        {"PSHC/ANDCC/PULC/TFR CCR",
         {0x86, 0x55, 0x39, 0x10, 0x00, 0x38, 0xB7, 0x21, 0x00},
         {},
         0x55D0,
         0,
         0,
         0,
         0},
        {"STX/STY/STS/LDD",
         {0xCE, 0x22, 0x00, 0xCD, 0x22, 0x02, 0xCF, 0x3E, 0x00, 0x7E,
          0x21, 0x00, 0x6D, 0x00, 0x6F, 0x42, 0xFC, 0x21, 0x00, 0x00},
         {},
         0x2200,
         0x2200,
         0x2202,
         0,
         0,
         0x3E00},
        {"LEAY/CPX/BEQ/CPY/BHI/JMP/TBEQ",
         {0x19, 0x45, 0xCE, 0x00, 0x03, 0x8E, 0x00, 0x03, 0x27, 0x02, 0xC6, 0xEE, 0x8D, 0x00, 0x05,
          0x22, 0x02, 0xC6, 0xEE, 0x06, 0x20, 0x18, 0xC6, 0xEE, 0x04, 0x40, 0x02, 0xC6, 0xEE, 0x00},
         {0, 0, 0, 1, 0, 0xD0},
         0x0000,
         3,
         6,
         0,
         0},
        {"CMPA/BMI/BVS/BLT/BGE (LEAX keeps the flags)",
         {0x86, 0x80, 0x81, 0x01, 0x2B, 0x02, 0x1A, 0x01, 0x29, 0x02, 0x1A,
          0x01, 0x2D, 0x02, 0x1A, 0x01, 0x2C, 0x02, 0x1A, 0x01, 0x00},
         {},
         0x8000,
         2,
         0,
         0,
         0},
        {"JSR extended/RTS", {0x16, 0x20, 0x06, 0xC6, 0x11, 0x00, 0x86, 0x22, 0x3D}, {}, 0x2211, 0, 0, 0, 0},
        {"SBA/CPS/BNE",
         {0x86, 0x05, 0xC6, 0x07, 0x18, 0x16, 0x8F, 0x3F, 0x00, 0x26, 0x03, 0xCE, 0x00, 0x01, 0x00},
         {},
         0xFE07,
         1,
         0,
         0,
         0},
        {"BVC/BCS/BLS/BGT/BLE/BPL/BCC/BRN/BRA",
         {0x86, 0x40, 0x8B, 0x40, 0x28, 0x02, 0xC6, 0x01, 0x25, 0x02, 0xC6, 0x02, 0x23, 0x02, 0xC6,
          0x03, 0x2E, 0x02, 0xC6, 0x04, 0x2F, 0x03, 0xCE, 0x00, 0x09, 0x2A, 0x03, 0xCD, 0x00, 0x09,
          0x24, 0x03, 0xCD, 0x00, 0x08, 0x21, 0x05, 0x20, 0x03, 0xCD, 0x00, 0x07, 0x00},
         {},
         0x8003,
         9,
         0,
         0,
         0},
    };
    check_cases(cases);
    // Memory after all cases have run in order. 0xFD is 0x03 negated and 0xFB is 0x04
    // complemented, from the indexed case, while 0x2100 holds a later store.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2100, 4), (Bytes{0x22, 0x00, 0xFD, 0xFB}));
    // The STX/STY/STS case leaves its stores from 0x2200 onward.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2200, 6), (Bytes{0x22, 0x02, 0x00, 0x00, 0x3E, 0x00}));
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, InterpreterShiftsIndexedJumpsLoopPrimitivesAndIndirection) {
    const std::uint8_t C = 0x01;
    // Bytes that the shift case changes one by one at 0x2100 to 0x2104.
    podsim::write_cpu_block(pod, 0x2100, {0x81, 0x41, 0x02, 0x84, 0x80});
    podsim::write_cpu_block(pod, 0x2180, {0x00, 0x10});
    podsim::write_cpu_block(pod, 0x21A0, {0x21, 0xB0}); // the pointer [D,X] finds
    podsim::write_cpu_block(pod, 0x21B0, {0x21, 0xC0}); // what LDX loads through it
    // The byte that the 16-bit-offset case loads, which is why it expects 0x5A in A.
    podsim::write_cpu(pod, 0x21C2, 0x5A);
    const InstrCase cases[] = {
        {"LSR/ASL/ROR/ASR indexed, ROL extended, ROLA/LSRA",
         {0xCE, 0x21, 0x00, 0x64, 0x00, 0x68, 0x01, 0x66, 0x02, 0x67, 0x03, 0x75, 0x21, 0x04, 0x45, 0x44,
          0x00},
         {0, 0, 0, 0, 0x0500, 0xD0},
         0x0500,
         0x2100,
         0,
         C,
         C},
        {"JSR/JMP indexed",
         {0xCE, 0x20, 0x00, 0x15, 0x08, 0x05, 0x0B, 0xA7, 0xC6, 0x33, 0x3D, 0x86, 0x44, 0x00},
         {},
         0x4433,
         0x2000,
         0,
         0,
         0},
        {"DBEQ not taken, IBEQ and TBNE taken",
         {0xCE, 0x00, 0x02, 0x04, 0x05, 0x0D, 0xCD, 0xFF, 0xFF, 0x04, 0x86, 0x03,
          0xCE, 0x00, 0x09, 0x04, 0x65, 0x02, 0x00, 0x00, 0xC6, 0x77, 0x00},
         {},
         0x0077,
         1,
         0,
         0,
         0},
        {"16-bit offset, [D,X], pre-increment",
         {0xCE, 0x1F, 0x80, 0xEC, 0xE2, 0x02, 0x00, 0xCD, 0x00, 0x02, 0xCE, 0x21, 0x90, 0xEE, 0xE7, 0xA6,
          0x21, 0x00},
         {},
         0x5A10,
         0x21C2,
         2,
         0,
         0},
        {"CPD/BNE",
         {0x8C, 0x12, 0x34, 0x26, 0x03, 0xCE, 0x00, 0x01, 0x00},
         {0, 0, 0, 0, 0x1234, 0xD0},
         0x1234,
         1,
         0,
         0,
         0},
    };
    check_cases(cases);
    // Each byte took one shift, in the order the case name gives: 0x81 shifted right is 0x40, 0x41
    // shifted left is 0x82, 0x02 rotated right is 0x01, 0x84 shifted arithmetically is 0xC2, and
    // 0x80 rotated left is 0x00.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2100, 5), (Bytes{0x40, 0x82, 0x01, 0xC2, 0x00}));
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, InterpreterMovesBitInstructionsAndMul) {
    podsim::write_cpu(pod, 0x2103, 0x99);
    // Targets for the bit instructions, which leave 0x91 0xFE here.
    podsim::write_cpu_block(pod, 0x2120, {0x10, 0xFF});
    const InstrCase cases[] = {
        {"MOVB and MOVW, every form",
         {0x18, 0x0B, 0x12, 0x21, 0x00, 0x18, 0x08, 0x01, 0x34, 0x18, 0x0C, 0x21, 0x00, 0x21, 0x02, 0x18,
          0x09, 0x31, 0x21, 0x00, 0x18, 0x0D, 0x01, 0x21, 0x04, 0x18, 0x0A, 0x30, 0x70, 0x18, 0x03, 0xAB,
          0xCD, 0x21, 0x10, 0x18, 0x00, 0x02, 0x56, 0x78, 0x18, 0x04, 0x21, 0x10, 0x21, 0x12, 0x18, 0x01,
          0x04, 0x21, 0x10, 0x18, 0x05, 0x02, 0x21, 0x14, 0x18, 0x02, 0x31, 0x71, 0x00},
         {0, 0, 0x2100, 0x2180, 0, 0xD0},
         0,
         0x2105,
         0x2183,
         0,
         0},
        {"BSET/BCLR/BRSET/BRCLR and MUL",
         {0x1C, 0x21, 0x20, 0x81, 0x0D, 0x01, 0x01, 0x1E, 0x21, 0x20, 0x81,
          0x02, 0xC6, 0xEE, 0x0F, 0x01, 0x01, 0x02, 0xC6, 0xEE, 0x4C, 0x40,
          0x04, 0x4F, 0x40, 0x04, 0x02, 0xC6, 0x55, 0x86, 0x07, 0x12, 0x00},
         {0, 0, 0x2120, 0, 0, 0xD0},
         0x0253,
         0x2120,
         0,
         0x01,
         0},
    };
    check_cases(cases);
    // Results of the MOVB and MOVW forms, which use X as 0x2100 and Y as 0x2180 at the start.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2100, 9),
              (Bytes{0x12, 0x34, 0x12, 0x99, 0x99, 0x56, 0x78, 0xAB, 0xCD}));
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2110, 6), (Bytes{0xAB, 0xCD, 0xAB, 0xCD, 0x56, 0x78}));
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2180, 3), (Bytes{0x12, 0x99, 0x99}));
    // The bit instructions turned 0x10 0xFF into 0x91 0xFE.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2120, 2), (Bytes{0x91, 0xFE}));
    EXPECT_EQ(podsim::read_cpu(pod, 0x0040), 0x04);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, InterpreterAccumulatorOffsetTransfersStackTestsAndDirectJsr) {
    const std::uint8_t N = 0x08, Z = 0x04, V = 0x02, C = 0x01;
    podsim::write_cpu_block(pod, 0x2100, {0x01, 0x02, 0x03, 0x04});
    podsim::write_cpu_block(pod, 0x0080, {0x86, 0x77, 0x3D}); // LDAA #$77 / RTS in the direct page
    const InstrCase cases[] = {
        {"A,X offset, STD extended, PSHB/PULA, PSHD/PULD",
         {0xCE, 0x21, 0x00, 0x86, 0x02, 0xE6, 0xE4, 0x7C, 0x21, 0x20,
          0x37, 0x32, 0xCC, 0x12, 0x34, 0x3B, 0x87, 0xC7, 0x3A, 0x00},
         {},
         0x1234,
         0x2100,
         0,
         Z,
         Z},
        {"TFR with SP, B to A, A to CCR; NOP, CBA, TSTA, TSTB",
         {0xB7, 0x75, 0xCD, 0x3E, 0x00, 0xB7, 0x67, 0xB7, 0x57, 0xC6, 0x05, 0xB7, 0x10,
          0xB7, 0x02, 0xA7, 0x25, 0x02, 0xC6, 0xEE, 0x18, 0x17, 0x27, 0x02, 0xC6, 0xEE,
          0x97, 0x26, 0x02, 0xC6, 0xEE, 0x87, 0xD7, 0x26, 0x02, 0xC6, 0xEE, 0x00},
         {},
         0x0005,
         0x3F00,
         0x3E00,
         N | Z | V | C,
         0},
        {"JSR direct", {0x17, 0x80, 0x00}, {}, 0x7700, 0, 0, 0, 0},
    };
    check_cases(cases);
    // The A,X offset case leaves 0x02 0x03 at 0x2120.
    EXPECT_EQ(podsim::read_cpu_block(pod, 0x2120, 2), (Bytes{0x02, 0x03}));
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, UnknownOpcodeStopsTheCpuUntilTheHostHaltsIt) {
    // These two bytes form no instruction the interpreter knows.
    write_block(0x2000, {0x18, 0xFF});
    set_reg(0x43, 0x2000);
    go();
    clock.advance(1000);
    // The CPU stops without entering background on its own, and exactly one violation is recorded.
    EXPECT_EQ(status() & 0x40, 0);
    EXPECT_EQ(podsim::violations(pod).size(), 1u);
    // Background halts the CPU, and the PC stays on the unknown opcode at 0x2000.
    background();
    EXPECT_EQ(status() & 0x40, 0x40);
    EXPECT_EQ(podsim::registers(pod).pc, 0x2000);
}

TEST_F(TargetModel, BackgroundNeedsEnbdmAndATargetThatHalts) {
    write_block(0x2000, {0x00, 0x86, 0x33, 0x20, 0xFE}); // BGND / LDAA #$33 / BRA *
    set_reg(0x43, 0x2000);
    cmd({0xC4, 0xFF, 0x01, 0x00, 0x00}); // ENBDM off: BGND does nothing
    go();
    clock.advance(100);
    EXPECT_EQ(podsim::registers(pod).d >> 8, 0x33) << "went on past BGND";
    // A background request with ENBDM off leaves the target running.
    background();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
    // ENBDM is turned on again.
    cmd({0xC4, 0xFF, 0x01, 0x80, 0x80});
    // A target set never to halt ignores the request, even with ENBDM on.
    podsim::set_never_halts(pod, true);
    background();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Running);
    podsim::set_never_halts(pod, false);
    background();
    EXPECT_EQ(podsim::run_state(pod), podsim::RunState::Halted);
}

TEST_F(TargetModel, PllFollowsTheClockRegistersAndTheLinkFollowsClksw) {
    // 16 MHz oscillator, SYNR 2, REFDV 1: 24 MHz bus once PLLSEL is set.
    cmd({0xC0, 0x00, 0x34, 0x02, 0x02});
    cmd({0xC0, 0x00, 0x35, 0x01, 0x01});
    EXPECT_EQ(word({0xE0, 0x00, 0x37}) & 0x08, 0x08) << "the PLL locks at once";
    cmd({0xC4, 0xFF, 0x01, 0x84, 0x84}); // CLKSW: the BDM runs on the bus clock
    // Status bit 0x04 now shows CLKSW, which is the 0x04 part of the 0x84 written above.
    EXPECT_EQ(status(), 0xC4);
    cmd({0xC0, 0x00, 0x39, 0x80, 0x80}); // PLLSEL
    // PLLSEL moves the bus to 24 MHz.
    EXPECT_EQ(podsim::bus_hz(pod), 24'000'000u);
    EXPECT_EQ(status(), 0xFF) << "the old divisor no longer fits";
    // After this command the status reads 0xC4 again, so the link works once more at the new
    // clock.
    cmd({0x07, 0x00, 0x00, 0x03, 0, 0, 0, 0, 3});
    EXPECT_EQ(status(), 0xC4);
}

// A table-driven CRC-16 routine of the kind the host downloads: X = data, Y = count, D = start value,
// D = CRC at BGND. Assembled with m68hc11-as -m68hcs12 from:
//   loop: staa 0x23F0 / tba / ldab 1,x+ / pshd / ldab 0x23F0 / clra / lsld / addd #(table-tl)
//         ldd d,pc / tl: eora 0,sp / eorb 1,sp / leas 2,sp / dbne y,loop / bgnd / table: 256 words
TEST_F(TargetModel, TableDrivenCrcRoutineRuns) {
    Bytes code{0x7A, 0x23, 0xF0, 0x18, 0x0F, 0xE6, 0x30, 0x3B, 0xF6, 0x23, 0xF0, 0x87, 0x59, 0xC3,
               0x00, 0x0A, 0xEC, 0xFE, 0xA8, 0x80, 0xE8, 0x81, 0x1B, 0x82, 0x04, 0x36, 0xE5, 0x00};
    // Appends the 256-word table the routine reads. Entry i is i << 8, shifted eight times from
    // the top bit with polynomial 0x1021, and stored high byte first.
    for (int i = 0; i < 256; ++i) {
        std::uint16_t t = std::uint16_t(i << 8);
        for (int k = 0; k < 8; ++k)
            t = (t & 0x8000) ? std::uint16_t((t << 1) ^ 0x1021) : std::uint16_t(t << 1);
        code.push_back(std::uint8_t(t >> 8));
        code.push_back(std::uint8_t(t));
    }
    write_block(0x2000, code);
    const std::string text = "123456789";
    // The nine input bytes, placed at 0x2400.
    write_block(0x2400, Bytes(text.begin(), text.end()));
    struct Case {
        std::uint16_t start, count, value, crc;
    } cases[] = {{0x2400, 9, 0, 0xBEEF}, {0x2400, 3, 0, 0x1441}, {0x2403, 6, 0x1441, 0xBEEF}};
    for (auto c : cases) {
        podsim::set_registers(pod, podsim::CpuRegisters{0x2000, 0x3F00, c.start, c.count, c.value, 0xD0});
        go();
        clock.advance(1000);
        ASSERT_EQ(status(), 0xC0);
        podsim::CpuRegisters r = podsim::registers(pod);
        EXPECT_EQ(r.d, c.crc) << c.start << "+" << c.count;
        EXPECT_EQ(r.sp, 0x3F00) << "the stack is balanced";
        // DBNE counts Y down to 0.
        EXPECT_EQ(r.y, 0);
    }
    // The host-side crc16 gives the same value for "123", so the target routine and the host
    // function agree.
    EXPECT_EQ(podsim::crc16(reinterpret_cast<const std::uint8_t*>("123"), 3), 0x1441)
        << "the middle value above";
}

// The host switches the PLL while the code runs: the time before counts at the old clock, the time after
// at the new one.
TEST_F(TargetModel, AClockSwitchByTheHostCountsFromTheSwitch) {
    write_block(0x2000, {0x08, 0x26, 0xFD, 0x02, 0x26, 0xFA, 0x20, 0xF8}); // INX/BNE/INY/BNE/BRA
    cmd({0xC0, 0x00, 0x34, 0x02, 0x02});                                   // SYNR 2
    cmd({0xC0, 0x00, 0x35, 0x01, 0x01});                                   // REFDV 1
    podsim::set_registers(pod, podsim::CpuRegisters{0x2000, 0x3F00, 0, 0, 0, 0xD0});
    go();
    // Reads Y:X as one pass count, as in the timing test.
    auto passes = [&] {
        podsim::CpuRegisters r = podsim::registers(pod);
        return double((std::uint64_t(r.y) << 16) + r.x);
    };
    // Advances 10 ms of fake time, since the clock counts in microseconds.
    clock.advance(10'000);
    double at_8mhz = passes();
    // At 8 MHz, 8e6 * 0.01 / 4 = 20,000 passes, within 1 percent.
    EXPECT_NEAR(at_8mhz, 8e6 * 0.01 / 4, 8e6 * 0.01 / 4 * 0.01);
    cmd({0xC0, 0x00, 0x39, 0x80, 0x80}); // PLLSEL while running: 24 MHz
    clock.advance(10'000);
    // Only the passes after the switch are counted: 24e6 * 0.01 / 4 = 60,000.
    EXPECT_NEAR(passes() - at_8mhz, 24e6 * 0.01 / 4, 24e6 * 0.01 / 4 * 0.01);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(TargetModel, CodeThatSwitchesThePllRunsOnAtTheNewClock) {
    // MOVB-free version: LDAA #2 / STAA SYNR / LDAA #1 / STAA REFDV / LDAA #$80 / STAA CLKSEL,
    // then INX / BNE back / INY / BNE back forever: the loop count follows the 24 MHz bus.
    write_block(0x2000, {0x86, 0x02, 0x5A, 0x34, 0x86, 0x01, 0x5A, 0x35, 0x86, 0x80,
                         0x5A, 0x39, 0x08, 0x26, 0xFD, 0x02, 0x26, 0xFA, 0x20, 0xF8});
    podsim::set_registers(pod, podsim::CpuRegisters{0x2000, 0x3F00, 0, 0, 0, 0xD0});
    go();
    // 10 µs of fake time is enough for the six setup instructions, so the bus is already at 24 MHz
    // before counting begins.
    clock.advance(10);
    podsim::CpuRegisters r = podsim::registers(pod);
    EXPECT_EQ(podsim::bus_hz(pod), 24'000'000u);
    // The baseline taken after the switch, so only passes at 24 MHz are counted.
    std::uint64_t before = (std::uint64_t(r.y) << 16) + r.x;
    clock.advance(10'000);
    r = podsim::registers(pod);
    std::uint64_t passes = ((std::uint64_t(r.y) << 16) + r.x) - before;
    // 60,000 passes in 10 ms at 24 MHz, within 1 percent.
    EXPECT_NEAR(double(passes), 24e6 * 0.01 / 4, 24e6 * 0.01 / 4 * 0.01);
    EXPECT_TRUE(podsim::violations(pod).empty());
}

} // namespace
