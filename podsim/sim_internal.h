// Inside of the simulator: one struct per pod, the module state, and the routines the parts share.
#pragma once
#include "podsim/podsim.h"

#include <array>
#include <deque>
#include <memory>
#include <string>

namespace podsim::detail {

// BDM STATUS bits.
constexpr std::uint8_t ST_ENBDM = 0x80;
constexpr std::uint8_t ST_BDMACT = 0x40;
constexpr std::uint8_t ST_CLKSW = 0x04;

// Clock generator registers of the HCS12 (offsets in the register block).
constexpr std::uint16_t REG_SYNR = 0x34;
constexpr std::uint16_t REG_REFDV = 0x35;
constexpr std::uint16_t REG_CRGFLG = 0x37;
constexpr std::uint16_t REG_CLKSEL = 0x39;
constexpr std::uint8_t CRGFLG_LOCK = 0x08;
constexpr std::uint8_t CLKSEL_PLLSEL = 0x80;

// Application: the target's own program runs (not simulated); Interpreter: code the host started with GO.
enum class RunMode { Application, Interpreter, Mailbox, Trap };

struct MailboxSlot {
    std::uint32_t base = 0;
    bool busy = false;
    std::uint64_t due_us = 0;
    bool hanging = false;
    std::uint32_t code = 0;
    std::size_t call_index = 0; // into the algorithm call record
    // A post the algorithm has not taken yet (pick-up latency), and which bytes of the field it wrote.
    bool post_waiting = false;
    bool post_first = false, post_last = false;
    std::uint64_t pickup_due_us = 0;
};

struct Target {
    TargetConfig cfg;
    std::vector<std::uint8_t> regs, ram, flash;
    // Bytes programmed since their last erase: phrase and ECC flash take one program per erase, so a
    // second one is a violation, whatever its data.
    std::vector<bool> programmed;
    std::uint8_t status = ST_ENBDM | ST_BDMACT;
    CpuRegisters cpu;
    RunState state = RunState::Halted;
    bool in_reset_line = false; // RESET held low by the pod
    bool bkgd_low = false;      // BKGD held low by the pod
    // Running: cycles owed since run_start_us at the bus clock.
    std::uint64_t run_start_us = 0;
    std::uint64_t cycles_done = 0;
    RunMode mode = RunMode::Interpreter;
    bool lost = false;          // ran into an opcode the interpreter does not know
    bool in_sync = false;       // the interpreter is running: no nested catch-up
    bool clock_changed = false; // the running code switched the bus clock
    // Mailbox algorithm.
    std::uint16_t mb_entry = 0;
    std::uint32_t mb_size = 0;
    std::array<MailboxSlot, 2> slots{};
    std::uint32_t module_start = 0, module_size = 0;
    std::vector<std::uint8_t> capabilities;
    std::uint16_t capability_list = 0;
    // Table function in progress.
    std::uint64_t trap_due_us = 0;
    bool trap_hanging = false;
    std::uint8_t trap_entry = 0;
    bool trap_paged = false;
    std::uint16_t trap_timing_words = 0;
};

struct RxChunk {
    std::uint64_t ready_us = 0;
    std::vector<std::uint8_t> bytes;
};

struct FaultState {
    Fault fault;
    std::uint32_t seen = 0;
    std::uint32_t applied = 0;
};

// The pod's side of the parallel-port handshake.
enum class LptPhase { Command, Executing, Reply };
struct LptSide {
    std::uint8_t data = 0, control = 0x0C;
    std::uint8_t lines = 0;         // status lines the pod drives now (bit 3 ack, bits 4-7 nibble)
    std::uint8_t pending_lines = 0; // ... once due_us has passed
    std::uint64_t due_us = 0;
    bool pending = false;
    LptPhase phase = LptPhase::Command;
    bool awaiting_close = false; // executed: waiting for control bit 1 to rise again
    std::vector<std::uint8_t> command, reply;
    std::size_t reply_at = 0;
    bool block_write_armed = false;  // 07 04 came alone: the next command is the data
    std::uint16_t card_out = 0xFFFF; // on a PCI card: the lines last written to its port register
};

struct BootSide;    // bootloader.cpp: the pod firmware's update side, for pods that have one
struct LogicDevice; // logic_device.cpp: the FX pod's logic device

struct Pod {
    PodConfig cfg;
    LptSide lpt;
    Target t;
    std::vector<std::uint8_t> podmem = std::vector<std::uint8_t>(0x10000, 0xFF);
    std::uint16_t io_delay = 0;
    bool plugged = true;
    bool open = false;
    std::uint32_t read_timeout_ms = 0; // FT_SetTimeouts; 0: FT_Read returns at once
    bool power_on = false;
    std::vector<std::uint8_t> inbuf;
    std::deque<RxChunk> rx;
    std::vector<FaultState> faults;
    std::vector<CommandRecord> record;
    std::vector<AlgorithmCall> calls;
    std::vector<std::string> violations;
    // USB kit pods: the handle of the attachment (0 while not attached), the frame being received, the
    // replies not yet read and the rest of a long reply frame being read.
    std::uint32_t kit_handle = 0;
    std::vector<std::uint8_t> kit_in;
    std::deque<RxChunk> kit_replies;
    std::vector<std::uint8_t> kit_rest;
    std::vector<std::vector<std::uint8_t>> kit_frames;
    std::uint64_t kit_replug_at = 0; // 0: none scheduled
    std::string save_flash_path;
    std::string record_path;      // command count and violations, written with the flash
    bool record_commands = false; // the record also lists every command (its first 16 payload bytes)
    // OSBDM boards: how often each injected status matched and was applied, and the calls seen.
    std::vector<std::uint32_t> osbdm_seen, osbdm_applied;
    std::vector<std::string> osbdm_calls;
    std::shared_ptr<BootSide> boot;
    std::shared_ptr<LogicDevice> logic;
};

struct State {
    std::vector<std::unique_ptr<Pod>> pods;
    // The OSBDM library's connection: the board open in debug mode and the one open in its bootloader.
    int osbdm_open = -1;
    int osbdm_bootloader_open = -1;
    TimeSource time = nullptr;
    WaitFunction wait = nullptr;
};

State& state();
void wait_us(std::uint64_t us);
Pod& pod_at(int index);
void violation(Pod& p, const std::string& text);

// target.cpp
void target_init(Pod& p);
bool target_powered(const Pod& p);
std::uint32_t target_bus_hz(const Pod& p);
std::uint32_t target_bdm_hz(const Pod& p);
bool link_ok(const Pod& p); // powered, not held in reset, pod speed inside the window
std::uint8_t mem_read(Pod& p, std::uint16_t address);
void mem_write(Pod& p, std::uint16_t address, std::uint8_t value); // flash ignored
std::uint8_t bd_read(Pod& p, std::uint16_t address);               // BDM map (0xFF00.. registers)
void bd_write(Pod& p, std::uint16_t address, std::uint8_t value);
// Called after every host access that wrote [address, address + count): the running algorithm looks.
void after_host_write(Pod& p, std::uint16_t address, std::size_t count);
void target_reset(Pod& p, bool into_background);
void target_power_off(Pod& p);
void target_go(Pod& p);
void target_background(Pod& p); // host BACKGROUND command
void enter_background(Pod& p);  // the CPU itself (BGND, end of a routine)
void target_sync(Pod& p);       // run the target up to now
bool flash_index(const Pod& p, std::uint32_t linear, std::uint32_t* index);
// Forgets that [index, index + count) of the flash was programmed (erased, or set by a test).
void flash_unmark(Pod& p, std::uint32_t index, std::size_t count);

// cpu12.cpp: executes one instruction; returns its cycles, 0 after BGND, -1 for an unknown opcode.
int cpu12_step(Pod& p);

// algorithm.cpp
bool algorithm_trap_at_go(Pod& p); // true when PC is a marked entry and the model took over
void algorithm_after_write(Pod& p, std::uint16_t address, std::size_t count);
void algorithm_sync(Pod& p, std::uint64_t now);
void algorithm_reset(Pod& p);

// d2xx.cpp: the fault that applies to this command (counted), or null.
FaultState* choose_fault(Pod& p, const std::vector<std::uint8_t>& payload);
// The entry points of a fake library, by export name.
struct Entry {
    const char* name;
    void* fn;
};
void* find_entry(const std::vector<Entry>& entries, const char* name); // nullptr when unknown
std::vector<const char*> entry_names(const std::vector<Entry>& entries);

// scenario.cpp: text helpers of the scenario parsers.
std::string trim(const std::string& s);
std::string lower(std::string s);
// Feeds a scenario text line by line (LF or CR LF) to ps.line(); at the first bad line false with
// ps.error in *error.
template <class Parser> bool parse_scenario_lines(const std::string& text, Parser& ps, std::string* error) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(at, end - at);
        at = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!ps.line(l)) {
            if (error) *error = ps.error;
            return false;
        }
    }
    return true;
}
// d2xx.cpp: one pod command through the pod's faults; the reply goes to p.rx.
void pod_command(Pod& p, std::vector<std::uint8_t> payload);

// podsim.cpp: the pod leaves the bus without the kit being told; a kit transfer that is running tells
// its registration itself when it ends (unplug tells it at once).
void pull_plug(Pod& p);

// kit.cpp
void kit_reset();                 // ends the registration in force (joins its thread), forgets the kit
void kit_plug_changed(int index); // a kit pod was plugged in or out: tells the registration

// pod.cpp
void pod_init(Pod& p);
std::vector<std::uint8_t> pod_execute(Pod& p, const std::vector<std::uint8_t>& payload);

// bootloader.cpp: the firmware-update commands of a pod that has that side (true: handled, reply in
// out); the restart after a power cycle; and the pod coming back after its reboot.
bool boot_execute(Pod& p, const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& out);
// 07 B0, B1, B2: one of the bootloader's information blocks (index 0..2).
std::vector<std::uint8_t> information_block(const Pod& p, int index);
void boot_power_cycle(Pod& p);
// A reset of a parallel pod with this byte on the data lines (two-firmware pods pick their firmware).
void boot_lpt_reset(Pod& p, std::uint8_t boot_select);
void boot_poll(Pod& p);
// The pod is away restarting and will come back by itself.
bool boot_restarting(const Pod& p);
// The record file's line of a region pod: its versions and what it runs ("" for other pods).
std::string boot_record(const Pod& p);
// logic_device.cpp: an operation list for the logic device (true: handled, reply in out).
bool logic_execute(Pod& p, const std::vector<std::uint8_t>& payload, std::vector<std::uint8_t>& out);

} // namespace podsim::detail
