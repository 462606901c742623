// The simulated HCS12 target: memory map, flash, BDM registers, CPU state, clocks and run states.
#include "podsim/sim_internal.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace podsim::detail {

namespace {

// Running code is simulated lazily when the host next looks; a huge clock jump must not freeze a test.
constexpr std::uint64_t MAX_CYCLES_PER_CATCH_UP = 64'000'000;

// Which backing vector an address lands in; None stands for an unmapped address.
enum class Area { Reg, Ram, Flash, None };

// The area plus the byte offset into that area's vector (regs, ram or flash).
struct Where {
    Area area = Area::None;
    std::uint32_t index = 0;
};

// Registers are tried first, then RAM, then the flash mappings in order. For example, with a
// windowed mapping at 0x8000, page_size 0x4000 and 0x3C in the page register, address 0x8123 gives
// linear 0xF0123, and flash_index turns that into an offset from flash_start.
Where locate(const Pod& p, std::uint16_t a) {
    const TargetConfig& c = p.t.cfg;
    // The register block starts at address 0, so the address itself is the index, and it wins over
    // any RAM or flash that overlaps it.
    if (a < c.register_size) return {Area::Reg, a};
    // The lower-bound test comes first, so the unsigned difference cannot wrap.
    if (a >= c.ram_start && std::uint32_t(a - c.ram_start) < c.ram_size)
        return {Area::Ram, std::uint32_t(a - c.ram_start)};
    // The first mapping that covers the address decides: if its linear address misses the flash,
    // the result is None and later mappings are not tried.
    for (const FlashMapping& m : c.mappings) {
        if (a < m.cpu_start || std::uint32_t(a - m.cpu_start) >= m.size) continue;
        // A windowed mapping takes its page from the page register, or page 0 when there is none
        // or it lies outside the register block; a fixed mapping always uses fixed_page.
        std::uint32_t page =
            m.windowed
                ? (c.has_page_register && c.page_register < p.t.regs.size() ? p.t.regs[c.page_register] : 0)
                : m.fixed_page;
        // Computed in 64 bits so that a large page times page_size cannot overflow; anything above
        // 32 bits is rejected below.
        std::uint64_t linear = std::uint64_t(page) * c.page_size + (a - m.cpu_start);
        std::uint32_t index = 0;
        if (linear <= 0xFFFFFFFFu && flash_index(p, std::uint32_t(linear), &index))
            return {Area::Flash, index};
        return {};
    }
    return {};
}

} // namespace

// Example: flash_start 0xC0000, flash_size 0x40000 and linear 0xF0123 give index 0x30123; linear
// 0x100000 is outside and returns false with *index untouched.
bool flash_index(const Pod& p, std::uint32_t linear, std::uint32_t* index) {
    const TargetConfig& c = p.t.cfg;
    if (linear < c.flash_start || std::uint64_t(linear) - c.flash_start >= c.flash_size) return false;
    *index = linear - c.flash_start;
    return true;
}

// The range is clipped at the end of the vector, so a count running past the flash only clears
// what exists.
void flash_unmark(Pod& p, std::uint32_t index, std::size_t count) {
    std::vector<bool>& m = p.t.programmed;
    for (std::size_t i = index; i < std::size_t(index) + count && i < m.size(); ++i)
        m[i] = false;
}

// Memory is sized from the config. Flash starts erased (0xFF) with nothing marked programmed, and
// the CPU is halted in background with BDM enabled.
void target_init(Pod& p) {
    Target& t = p.t;
    t.regs.assign(t.cfg.register_size, 0);
    t.ram.assign(t.cfg.ram_size, 0);
    t.flash.assign(t.cfg.flash_size, 0xFF);
    t.programmed.assign(t.cfg.flash_size, false);
    t.cpu = CpuRegisters{};
    t.status = ST_ENBDM | ST_BDMACT;
    t.state = RunState::Halted;
    t.in_reset_line = false;
    t.bkgd_low = false;
    t.mode = RunMode::Interpreter;
    algorithm_reset(p);
}

bool target_powered(const Pod& p) {
    switch (p.t.cfg.power) {
    case TargetPower::External:
        return true;
    case TargetPower::FromPod:
        return p.power_on;
    case TargetPower::None:
        return false;
    }
    return false;
}

// With PLLSEL set, the bus clock is osc_hz * (SYNR + 1) / (REFDV + 1), clamped to 32 bits. For
// example, 16 MHz with SYNR 2 and REFDV 1 gives 24 MHz. Otherwise it is the configured bus_hz.
std::uint32_t target_bus_hz(const Pod& p) {
    const Target& t = p.t;
    if (t.regs.size() > REG_CLKSEL && (t.regs[REG_CLKSEL] & CLKSEL_PLLSEL)) {
        std::uint64_t f = std::uint64_t(t.cfg.osc_hz) * (t.regs[REG_SYNR] + 1u) / (t.regs[REG_REFDV] + 1u);
        return std::uint32_t(f > 0xFFFFFFFFu ? 0xFFFFFFFFu : f);
    }
    return t.cfg.bus_hz;
}

// CLKSW selects the bus clock; without it the alternate clock is used, falling back to bus_hz when
// alt_hz is 0.
std::uint32_t target_bdm_hz(const Pod& p) {
    if (p.t.status & ST_CLKSW) return target_bus_hz(p);
    return p.t.cfg.alt_hz ? p.t.cfg.alt_hz : p.t.cfg.bus_hz;
}

// The pod's clock is base_hz / (io_delay + 1). For example, 120 MHz with io_delay 4 gives 24 MHz,
// which a 24 MHz target with 2% tolerance accepts within ±480 kHz.
bool link_ok(const Pod& p) {
    if (!target_powered(p) || p.t.in_reset_line) return false;
    double pod_hz = double(p.cfg.base_hz) / (double(p.io_delay) + 1.0);
    double tgt = target_bdm_hz(p);
    return std::fabs(pod_hz - tgt) <= tgt * p.t.cfg.link_tolerance_percent / 100.0;
}

std::uint8_t mem_read(Pod& p, std::uint16_t address) {
    Where w = locate(p, address);
    switch (w.area) {
    case Area::Reg:
        // LOCK is always reported set, so code waiting for the PLL never spins.
        if (address == REG_CRGFLG) return std::uint8_t(p.t.regs[w.index] | CRGFLG_LOCK); // locks at once
        return p.t.regs[w.index];
    case Area::Ram:
        return p.t.ram[w.index];
    case Area::Flash:
        // A secured part reads its flash as 0xFF; unmapped addresses read 0x00.
        return p.t.cfg.secured ? 0xFF : p.t.flash[w.index];
    case Area::None:
        return 0x00;
    }
    return 0;
}

void mem_write(Pod& p, std::uint16_t address, std::uint8_t value) {
    Where w = locate(p, address);
    switch (w.area) {
    case Area::Reg: {
        std::uint32_t before = target_bus_hz(p);
        // The cycles owed so far are run at the old clock before the register changes.
        if (p.t.state == RunState::Running && !p.t.in_sync) target_sync(p); // owed cycles at the old clock
        p.t.regs[w.index] = value;
        // A clock change while running restarts the cycle count. If it came from the interpreter,
        // target_sync restarts it through clock_changed; if it came from the host, the count
        // restarts here.
        if (target_bus_hz(p) != before && p.t.state == RunState::Running) {
            if (p.t.in_sync) {
                p.t.clock_changed = true; // the running code did it: its catch-up starts again
            } else {
                p.t.run_start_us = now_us();
                p.t.cycles_done = 0;
            }
        }
        break;
    }
    case Area::Ram:
        p.t.ram[w.index] = value;
        break;
    case Area::Flash:
    case Area::None:
        break; // flash changes only through the flash module's commands
    }
}

// Addresses below 0xFF00 go through the normal map; of the BDM area only STATUS (0xFF01) and CCR
// (0xFF06) exist, and the rest read 0.
std::uint8_t bd_read(Pod& p, std::uint16_t address) {
    if (address < 0xFF00) return mem_read(p, address);
    switch (address) {
    case 0xFF01:
        return p.t.status;
    case 0xFF06:
        return p.t.cpu.ccr;
    default:
        return 0x00;
    }
}

void bd_write(Pod& p, std::uint16_t address, std::uint8_t value) {
    if (address < 0xFF00) {
        mem_write(p, address, value);
        return;
    }
    // Writes to other BDM-area addresses are dropped.
    if (address == 0xFF01) {
        // ENBDM and CLKSW are writable; BDMACT follows the CPU.
        p.t.status = std::uint8_t((p.t.status & ST_BDMACT) | (value & (ST_ENBDM | ST_CLKSW)));
    } else if (address == 0xFF06) {
        p.t.cpu.ccr = value;
    }
}

void after_host_write(Pod& p, std::uint16_t address, std::size_t count) {
    algorithm_after_write(p, address, count);
}

// Registers are cleared, so the PLL is off and the page register is 0. RAM and flash keep their
// contents.
void target_reset(Pod& p, bool into_background) {
    Target& t = p.t;
    std::fill(t.regs.begin(), t.regs.end(), 0);
    t.cpu = CpuRegisters{};
    t.mode = RunMode::Interpreter;
    t.lost = false;
    algorithm_reset(p);
    if (!target_powered(p)) {
        t.state = RunState::Unpowered;
        t.status = 0;
        return;
    }
    // The reset vector is read big-endian through mem_read, so a secured part yields 0xFFFF.
    std::uint16_t vector = std::uint16_t((mem_read(p, 0xFFFE) << 8) | mem_read(p, 0xFFFF));
    t.cpu.pc = vector;
    if (into_background) {
        t.status = ST_ENBDM | ST_BDMACT;
        t.state = RunState::Halted;
    } else {
        t.status = 0;
        t.state = RunState::Running;
        // Application code is not simulated: target_sync does nothing in this mode.
        t.mode = RunMode::Application;
        t.run_start_us = now_us();
        t.cycles_done = 0;
    }
}

// Memory and CPU registers are kept; only the run state and STATUS change.
void target_power_off(Pod& p) {
    p.t.state = RunState::Unpowered;
    p.t.status = 0;
}

void enter_background(Pod& p) {
    Target& t = p.t;
    // A never_halts target stays in its current state, including after BGND.
    if (t.cfg.never_halts) return;
    t.status |= ST_BDMACT;
    t.state = RunState::Halted;
    t.mode = RunMode::Interpreter;
}

void target_go(Pod& p) {
    Target& t = p.t;
    // GO is ignored unless the CPU is halted.
    if (t.state != RunState::Halted) return;
    t.status &= std::uint8_t(~ST_BDMACT);
    t.state = RunState::Running;
    t.run_start_us = now_us();
    t.cycles_done = 0;
    t.mode = RunMode::Interpreter;
    t.lost = false;
    algorithm_trap_at_go(p); // switches the mode when PC is a marked routine
}

void target_background(Pod& p) {
    Target& t = p.t;
    if (t.state != RunState::Running) return;
    // Sync first: the running code may already have reached BGND, or have been lost, by now.
    target_sync(p);
    if (t.state != RunState::Running) return;
    if (!(t.status & ST_ENBDM)) return; // BACKGROUND is ignored while BDM is disabled
    if (t.cfg.never_halts) return;
    enter_background(p);
}

// Runs the interpreter lazily for the cycles owed at the bus clock since run_start_us. Mailbox and
// Trap modes go to the algorithm model instead; Application and lost code do nothing.
void target_sync(Pod& p) {
    Target& t = p.t;
    if (t.state != RunState::Running) return;
    std::uint64_t now = now_us();
    if (t.mode == RunMode::Application) return;
    if (t.mode != RunMode::Interpreter) {
        algorithm_sync(p, now);
        return;
    }
    if (t.lost) return;
    std::uint64_t elapsed = now > t.run_start_us ? now - t.run_start_us : 0;
    // 128 bits because elapsed microseconds times the clock can exceed 64 bits. Example: 2500 us
    // at 24 MHz owes 60000 cycles; with 50000 done, the budget is 10000.
    unsigned __int128 owed = (unsigned __int128)elapsed * target_bus_hz(p) / 1'000'000u;
    if (owed <= t.cycles_done) return;
    std::uint64_t budget = std::uint64_t(owed - t.cycles_done);
    // The excess is counted as done without being run, so later syncs do not owe it again.
    if (budget > MAX_CYCLES_PER_CATCH_UP) {
        t.cycles_done += budget - MAX_CYCLES_PER_CATCH_UP;
        budget = MAX_CYCLES_PER_CATCH_UP;
    }
    std::uint64_t spent = 0;
    // in_sync makes mem_write flag a clock change instead of syncing again inside this loop.
    t.in_sync = true;
    while (spent < budget && t.state == RunState::Running && t.mode == RunMode::Interpreter) {
        int c = cpu12_step(p);
        if (c < 0) {
            char text[64];
            std::snprintf(text, sizeof text, "unknown CPU12 opcode at %04X", t.cpu.pc);
            violation(p, text);
            t.lost = true; // lost in the weeds until the host stops or resets it
            break;
        }
        spent += std::uint64_t(c);
        // Return without adding spent: the new clock's count starts from zero at this moment.
        if (t.clock_changed) {
            // The code switched the bus clock: from now on it runs at the new one.
            t.clock_changed = false;
            t.in_sync = false;
            t.run_start_us = now;
            t.cycles_done = 0;
            return;
        }
    }
    t.in_sync = false;
    // The last instruction can overshoot the budget; the extra cycles are carried forward because
    // cycles_done then exceeds what is owed.
    t.cycles_done += spent;
}

} // namespace podsim::detail
