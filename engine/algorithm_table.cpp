// Table functions: the host starts each routine of the algorithm itself (registers by the table-function
// convention, GO, the wait for background mode) and reads its result from the registers.
#include <algorithm>

#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_crc.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/runtime/runtime.h"
#include "objfiles/object_records.h"
#include "shell/timer.h"

namespace engine {

namespace {

const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

} // namespace

WaitResult run_table_routine(std::uint32_t entry, ProgCpuRegs& regs, bool show_overlay) {
    ProgTarget& t = prog_target();
    regs.pc = load_algorithm_srecords(entry, show_overlay);
    if (download.overlay_failed) return WaitResult::timed_out;
    prog_target().cache_invalidate();
    if (!t.write_cpu_registers(regs)) return WaitResult::timed_out;
    note_routine_start();
    if (!t.go()) return WaitResult::timed_out;
    WaitResult w = t.wait_background(table_routine_timeout_ms());
    if (w != WaitResult::done) t.enter_background();
    t.read_cpu_registers(regs);
    return w;
}

namespace {

// A table routine that did not come back: the status line, the state reset, and in chalbrook exit 72.
void table_routine_timed_out() {
    eng.command_error = true;
    out_line("Error! Last command failed."); // a whole line, as the mailbox's time-out
    reset_programmer_state();
    if (cli_mode()) halt_run(exit_algorithm_timeout);
}

// Longest wait for the user to switch the programming voltage.
constexpr std::uint64_t kVoltageKeyWaitUs = 30ull * 60 * 1'000'000;

bool call_table_function(DescriptorEntry entry_index, const char* prompt) {
    // A running algorithm switches its own voltages; the table entries are not filled for it.
    if (dirs().running_algorithm) return true;
    std::uint32_t entry = descriptor(entry_index);
    // A command that timed out has reset the programmer state, which also forgets that the algorithm was
    // a running one: its empty entries are then no sign of an algorithm without voltage routines.
    if (entry == 0 && !eng.algorithm_loaded) return false;
    if (entry == 0) {
        out_line("");
        out(std::string(prompt) + BEL);
        // In chalbrook nobody is there to press a key; the script has arranged the voltage.
        if (cli_mode()) return true;
        std::uint64_t t0 = clock_now_us();
        while (!poll_key() && clock_now_us() - t0 < kVoltageKeyWaitUs)
            clock_poll_pause(0, 10'000);
        read_key_ext();
        return true;
    }
    ProgTarget& t = prog_target();
    std::uint32_t pc = load_algorithm_srecords(entry, false);
    if (download.overlay_failed) {
        table_routine_timed_out();
        return false;
    }
    t.write_pc_sp(pc, descriptor(desc_stack) & 0xFFFF);
    t.go();
    WaitResult w = t.wait_background(table_routine_timeout_ms());
    if (w != WaitResult::done) t.enter_background();
    if (w == WaitResult::timed_out) {
        table_routine_timed_out();
        return false;
    }
    return true;
}

} // namespace

bool call_table_function_a() {
    return call_table_function(desc_function_a,
                               "Turn on programming/erase voltage, press any key when done.");
}
bool call_table_function_b() {
    return call_table_function(desc_function_b,
                               "Turn off programming/erase voltage, press any key when done.");
}

void start_block_write(bool first, bool quiet) {
    ProgramBufferState& p = progbuf;
    if (!quiet) {
        mailbox.progress_address = p.program_block_start;
        show_progress_address(false);
    }
    // No block goes to a program function whose voltage step did not come back.
    if (first && !call_table_function_a()) return;
    ProgTarget& t = prog_target();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    regs.pc = load_program_function();
    if (download.overlay_failed) {
        table_routine_timed_out();
        return;
    }
    t.cache_invalidate();
    regs.sp = descriptor(desc_stack) & 0xFFFF;
    std::uint32_t target = target_of(p.program_block_start);
    if (dirs().paging_given && descriptor(desc_stack) != 0)
        target_write_word(regs.sp - 2, static_cast<std::uint16_t>(target >> 16));
    regs.a = (p.program_buffer_count >> 8) & 0xFF;
    regs.b = p.program_buffer_count & 0xFF;
    regs.y = target & 0xFFFF;
    regs.x = descriptor(desc_buffer) & 0xFFFF;
    t.write_cpu_registers(regs);
    // The last look for a stop before the program function starts (the buffer's transfer and function A
    // above may have met one): one that came ends the command, the block not begun.
    if (poll_key_paced()) {
        eng.command_cancelled = true;
        return;
    }
    note_block_write_begun();
    t.go();
}

// The program function, stopped at once, could leave the block's words half programmed.
WaitResult wait_out_cancel_grace(ProgTarget& t) {
    out(" Canceling ... ");
    AbortDeferral keys_unanswered;
    return t.wait_background(static_cast<std::uint32_t>(kCancelGraceUs / 1000));
}

void finish_block_write() {
    ProgramBufferState& p = progbuf;
    if (p.program_buffer_count == 0) {
        p.program_block_count = 0;
        return;
    }
    ProgTarget& t = prog_target();
    WaitResult w = t.wait_background(table_routine_timeout_ms());
    const bool cancelled = w == WaitResult::cancelled;
    if (cancelled) w = wait_out_cancel_grace(t);
    if (w != WaitResult::done) t.enter_background();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    if (w == WaitResult::timed_out && !cancelled) {
        table_routine_timed_out();
        return;
    }
    const bool ended_well = w == WaitResult::done && regs.d() == 0 && t.link_ok();
    if (cancelled || !ended_well) {
        call_table_function_b();
        if (!cancelled) {
            eng.command_error = true;
            return;
        }
        eng.command_cancelled = true;
        // A block that ended well within the grace after the key is in flash (a serial number then
        // has to be counted up).
        if (ended_well) ++p.blocks_written;
        return;
    }
    ++p.blocks_written;
    p.program_block_count = 0;
    p.program_buffer_count = 0;
}

namespace {

// Registers of the table-function convention for a start and a length.
ProgCpuRegs convention_registers(std::uint32_t start, std::uint32_t length, bool keep_x) {
    ProgTarget& t = prog_target();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    regs.sp = descriptor(desc_stack) & 0xFFFF;
    if (dirs().paging_given && descriptor(desc_stack) != 0) {
        target_write_word(regs.sp - 2, static_cast<std::uint16_t>(start >> 16));
        target_write_word(regs.sp - 4, static_cast<std::uint16_t>(length >> 16));
    }
    regs.a = (length >> 8) & 0xFF;
    regs.b = length & 0xFF;
    regs.y = start & 0xFFFF;
    if (!keep_x) regs.x = 0;
    return regs;
}

// With address paging the routine reports failure in a word below its stack as well.
bool paging_failure(std::uint32_t& failing, std::uint32_t y) {
    failing = y & 0xFFFF;
    if (!(dirs().paging_given && descriptor(desc_stack) != 0)) return false;
    std::uint16_t fail_word = 0, high = 0;
    target_read_word((descriptor(desc_stack) & 0xFFFF) - 4, fail_word);
    target_read_word((descriptor(desc_stack) & 0xFFFF) - 2, high);
    failing = (static_cast<std::uint32_t>(high) << 16) + (y & 0xFFFF);
    return fail_word != 0;
}

// The routine ended: D (and with paging the word below the stack) says whether it did its work.
Outcome routine_result(const ProgCpuRegs& regs, std::uint32_t& failing) {
    bool paged_fail = paging_failure(failing, regs.y);
    if (!prog_target().link_ok()) return Outcome::link_lost;
    return regs.d() == 0 && !paged_fail ? Outcome::done : Outcome::failed;
}

Outcome outcome_of(WaitResult w) {
    return w == WaitResult::cancelled ? Outcome::cancelled : Outcome::timed_out;
}

class TableAlgorithm final : public AlgorithmKind {
public:
    bool running() const override { return false; }
    bool offers(Operation op, bool even_region) const override {
        switch (op) {
        case Operation::blank_check_words:
            return descriptor(desc_blank_words) != 0 && even_region;
        case Operation::blank_check_bytes:
            return descriptor(desc_blank_bytes) != 0;
        case Operation::program:
            return descriptor(desc_program_bytes) != 0 || descriptor(desc_program_words) != 0;
        default:
            return true;
        }
    }
    bool begin_routines() override { return call_table_function_a(); }
    void end_routines() override { call_table_function_b(); }

    Outcome erase(RoutineCall& call) override {
        ProgCpuRegs regs = convention_registers(call.start, call.length, false);
        WaitResult w =
            call.finish_after_cancel ? run_to_end(call, regs) : run_table_routine(call.entry, regs, false);
        if (w != WaitResult::done) return outcome_of(w);
        std::uint32_t failing = 0;
        Outcome o = routine_result(regs, failing);
        // A routine that does not report through D is not a lost link for the erase: it did not erase.
        return o == Outcome::link_lost ? Outcome::failed : o;
    }

    Outcome blank_check(RoutineCall& call, bool words) override {
        ProgCpuRegs regs = convention_registers(call.start, call.length, !words);
        std::uint32_t entry = descriptor(words ? desc_blank_words : desc_blank_bytes);
        WaitResult w = run_table_routine(entry, regs, false);
        if (w != WaitResult::done) return outcome_of(w);
        std::uint32_t reported = 0;
        Outcome o = routine_result(regs, reported);
        if (o == Outcome::done) return o;
        call.failing = reported - (words ? 2 : 1);
        return Outcome::failed;
    }

    Outcome write_blocks(bool quiet) override {
        ProgramBufferState& p = progbuf;
        std::int32_t total = objfiles::get_object_byte_total();
        for (std::size_t i = 0; i < p.program_block_list.size(); ++i) {
            const ProgramBlock& b = p.program_block_list[i];
            std::uint32_t n = static_cast<std::uint32_t>(b.data.size());
            p.program_buffer_count = p.program_block_count = n;
            p.program_block_start = b.address;
            shell::stopwatch_start();
            if (!prog_target().write_block(descriptor(desc_buffer), b.data.data(), n)) {
                eng.command_error = true;
                break;
            }
            note_block_sent(b);
            start_block_write(i == 0, quiet);
            if (!eng.command_error && !eng.command_cancelled) finish_block_write();
            if (eng.command_error || eng.command_cancelled) break;
            throttle_block_transfer(n, total, p.program_block_list.size());
            if (i + 1 < p.program_block_list.size() && poll_key()) {
                eng.command_cancelled = true;
                break;
            }
        }
        if (eng.command_cancelled) return Outcome::cancelled;
        return eng.command_error ? Outcome::failed : Outcome::done;
    }

    bool crc_begin() override {
        std::uint32_t address = 0;
        return prepare_crc_routine(address);
    }
    void crc_end() override { Load_crc_algorithm(CRC_RestoreMemory, 0); }
    Outcome crc_block(CrcCall& call) override {
        std::uint32_t target = target_of(call.start);
        std::uint32_t cpu = target;
        if (dirs().paging_given) cpu = (cpu & dirs().paging_inverse_mask) + dirs().paging_value;
        if (cpu + static_cast<std::uint64_t>(call.length) > 0x10000) {
            // Beyond the routine's 16-bit registers: no CRC rather than the CRC of other bytes.
            out_end_partial();
            out_line("Address $" + HexAddr(target) + " is out of reach of the " + crc_name() + " routine.");
            return Outcome::failed;
        }
        // With the routine over the algorithm's own code, the page select and restore run on the
        // algorithm's RAM, put back around them.
        const bool aside = crcstate.saved;
        if (aside && !Load_crc_algorithm(CRC_RestoreMemory, 0)) return Outcome::link_lost;
        prepare_target_read(target);
        if (!eng.algorithm_loaded) return Outcome::timed_out; // the page select did not come back
        if (aside && !reload_over_algorithm()) return Outcome::link_lost;
        CrcRun run = run_crc_routine(cpu, call.length, call.value, call.result);
        if (aside && !Load_crc_algorithm(CRC_RestoreMemory, 0)) return Outcome::link_lost;
        finish_target_read();
        if (aside && run == CrcRun::done && !reload_over_algorithm()) return Outcome::link_lost;
        switch (run) {
        case CrcRun::done:
            return Outcome::done;
        case CrcRun::timed_out:
            return Outcome::timed_out;
        case CrcRun::cancelled:
            return Outcome::cancelled;
        case CrcRun::failed:
            break;
        }
        return Outcome::link_lost;
    }

    // D := parameter 1, Y := module start, X := the buffer; with paging the high module-start word and
    // parameters 2 and 3 (when they have a type) go below the stack.
    Outcome user_command(UserCall& call) override {
        // A slot without a function would start the CPU at address 0.
        if (call.entry == 0) return Outcome::failed;
        ProgTarget& t = prog_target();
        ProgCpuRegs regs;
        t.read_cpu_registers(regs);
        regs.sp = descriptor(desc_stack) & 0xFFFF;
        const std::uint32_t start = descriptor(desc_module_start);
        if (dirs().paging_given && descriptor(desc_stack) != 0) {
            target_write_word(regs.sp - 2, static_cast<std::uint16_t>(start >> 16));
            if (call.typed[1]) target_write_word(regs.sp - 4, static_cast<std::uint16_t>(call.values[1]));
            if (call.typed[2]) target_write_word(regs.sp - 6, static_cast<std::uint16_t>(call.values[2]));
        }
        regs.y = start & 0xFFFF;
        regs.a = (call.values[0] >> 8) & 0xFF;
        regs.b = call.values[0] & 0xFF;
        regs.x = descriptor(desc_buffer) & 0xFFFF;
        WaitResult w = run_table_routine(call.entry, regs, true);
        if (w == WaitResult::timed_out) return Outcome::timed_out;
        if (w == WaitResult::cancelled || poll_key()) return Outcome::cancelled;
        if (!t.link_ok()) return Outcome::link_lost;
        return regs.d() == 0 ? Outcome::done : Outcome::failed;
    }

private:
    // The algorithm's RAM as its routines left it is saved again, and the CRC routine put over it.
    static bool reload_over_algorithm() {
        const std::uint32_t at = crcstate.saved_address;
        return Load_crc_algorithm(CRC_SaveMemory, at) && Load_crc_algorithm(CRC_Load, at);
    }

    // The routine runs to its end: ESC is taken (and remembered), the wait goes on up to the time-out.
    static WaitResult run_to_end(RoutineCall& call, ProgCpuRegs& regs) {
        ProgTarget& t = prog_target();
        regs.pc = load_algorithm_srecords(call.entry, false);
        if (download.overlay_failed) return WaitResult::timed_out;
        t.cache_invalidate();
        if (!t.write_cpu_registers(regs)) return WaitResult::timed_out;
        note_routine_start();
        if (!t.go()) return WaitResult::timed_out;
        const std::uint64_t t0 = clock_now_us();
        const std::uint64_t limit = std::uint64_t{table_routine_timeout_ms()} * 1000;
        WaitResult w = WaitResult::timed_out;
        for (;;) {
            std::uint64_t spent = clock_now_us() - t0;
            if (spent >= limit) break;
            w = t.wait_background(
                static_cast<std::uint32_t>(std::min<std::uint64_t>((limit - spent) / 1000 + 1, 0xFFFFFFFFu)));
            if (w != WaitResult::cancelled) break;
            call.cancel_asked = true;
            read_key_ext();
        }
        if (w != WaitResult::done) t.enter_background();
        t.read_cpu_registers(regs);
        return w == WaitResult::cancelled ? WaitResult::timed_out : w;
    }
};

} // namespace

AlgorithmKind& table_algorithm() {
    static TableAlgorithm kind;
    return kind;
}

} // namespace engine
