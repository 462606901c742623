// The running algorithm: every operation is a command posted to its mailbox, waited for, and read back
// from the slot that ran it.
#include <deque>

#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "objfiles/object_records.h"
#include "shell/timer.h"

namespace engine {

namespace {

const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

constexpr std::uint64_t kEndPollPauseUs = 1000;

// After ESC: the command goes on in the algorithm; wait for its slot until the time-out runs out.
MailboxReply wait_until_ended(std::uint32_t slot) {
    MailboxReply r;
    r.slot = slot;
    const std::uint64_t t0 = clock_now_us();
    while (clock_now_us() - t0 < dirs().running_timeout_us) {
        if (TEST_FOR_COMPLETE(slot)) {
            r.wait = WaitResult::done;
            r.status = read_mailbox_status(slot, r.r1, r.r2, r.r3);
            return r;
        }
        if (!prog_target().link_ok()) break;
        clock_poll_pause(clock_now_us() - t0, kEndPollPauseUs);
    }
    return r;
}

// Writes the block list through the mailbox. Two slots: the next block is posted while the
// algorithm programs the previous one.
void program_blocks_through_mailbox(bool quiet) {
    std::uint32_t code = mailbox.running_header.code11 ? MB_PROGRAM_WORDS : MB_PROGRAM_BYTES;
    std::size_t depth = mailbox_slot2() != 0 ? 2 : 1;
    std::deque<std::uint32_t> in_flight;
    std::int32_t total = objfiles::get_object_byte_total();
    std::vector<ProgramBlock>& list = progbuf.program_block_list;

    // Waits for the oldest block in flight; false when the run must stop.
    auto retire = [&]() -> bool {
        // A check of an earlier block did not come back and reset the state: the algorithm is no longer
        // ours to wait for, and a wait would only say that no running algorithm is loaded.
        if (!dirs().running_algorithm) {
            in_flight.clear();
            eng.command_error = true;
            return false;
        }
        std::uint32_t slot = in_flight.front();
        in_flight.pop_front();
        WaitResult w = WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, dirs().running_timeout_us);
        if (w == WaitResult::timed_out) {
            eng.command_error = true;
            free_program_blocks();
            report_last_command_failed();
            return false;
        }
        if (w == WaitResult::cancelled) {
            eng.command_cancelled = true;
            // A block that ended well within the grace after the key is in flash (a serial number then
            // has to be counted up).
            if (last_status_byte(slot) == 0x00) ++progbuf.blocks_written;
            return false;
        }
        // The wait has just read this slot's status byte; a block write has no results to read.
        int status = last_status_byte(slot);
        if (status < 0) {
            std::uint32_t r1, r2, r3;
            status = read_mailbox_status(slot, r1, r2, r3);
        }
        if (status < 0) {
            eng.command_error = true;
            return false;
        }
        if (status == 0xFF) {
            check_last_command();
            eng.command_error = true;
            return false;
        }
        ++progbuf.blocks_written;
        return true;
    };

    // A stop that ended a post before its write (no wait after it would poll: the algorithm answers too
    // quickly) ends the run there. The blocks already in the algorithm's hands get the cancel's grace, so
    // that one that ended in it counts as written.
    auto settle_after_stop = [&] {
        const std::uint64_t t0 = clock_now_us();
        for (const std::uint32_t slot : in_flight) {
            bool ended = false;
            while (dirs().running_algorithm && prog_target().link_ok() &&
                   !(ended = TEST_FOR_COMPLETE(slot)) && clock_now_us() - t0 < kCancelGraceUs)
                clock_poll_pause(clock_now_us() - t0, kEndPollPauseUs);
            if (ended && last_status_byte(slot) == 0x00) ++progbuf.blocks_written;
        }
        in_flight.clear();
    };
    bool go_on = true;
    for (std::size_t i = 0; i < list.size() && go_on; ++i) {
        if (in_flight.size() >= depth) go_on = retire();
        if (!go_on) break;
        shell::stopwatch_start();
        const ProgramBlock& b = list[i];
        std::uint32_t n = static_cast<std::uint32_t>(b.data.size());
        note_block_sent(b);
        std::uint32_t slot = execute_running_algorithm_command_with_data(
            b.data.data(), b.address, n, code, quiet, in_flight.empty() ? 0 : in_flight.back());
        if (slot == 0) {
            if (eng.command_cancelled) {
                settle_after_stop();
                break;
            }
            // Nothing was posted: no free slot, or the write did not reach the target.
            eng.command_error = true;
            break;
        }
        in_flight.push_back(slot);
        throttle_block_transfer(n, total, list.size());
    }
    // Whatever is still in flight is waited for, so no block is left unchecked; after a cancel the
    // run ends as cancelled, and the slots still busy are left to the algorithm (nothing posts into a
    // busy slot), without a second " Canceling ... " and a second grace period.
    while (!in_flight.empty() && !eng.command_cancelled) {
        bool ok = retire();
        if (!ok && eng.command_error && progbuf.program_block_list.empty()) return; // timed out
        go_on = go_on && ok;
    }
}

class MailboxAlgorithm final : public AlgorithmKind {
public:
    bool running() const override { return true; }
    bool offers(Operation op, bool even_region) const override {
        const RunningHeader& h = mailbox.running_header;
        switch (op) {
        case Operation::erase:
            return h.code9;
        case Operation::blank_check_words:
            return h.code6 && even_region;
        case Operation::blank_check_bytes:
            return h.code5;
        case Operation::program:
            return h.code10 || h.code11;
        default:
            return true;
        }
    }
    bool begin_routines() override { return true; }
    void end_routines() override {}

    Outcome erase(RoutineCall& call) override {
        MailboxReply r = run_mailbox_command(MB_ERASE_MODULE, call.start, call.length);
        if (r.wait == WaitResult::cancelled && call.finish_after_cancel) {
            call.cancel_asked = true;
            if (poll_key()) read_key_ext(); // the restore step must not take it for a second ESC
            r = wait_until_ended(r.slot);
        }
        if (r.no_answer()) return Outcome::timed_out;
        if (r.wait == WaitResult::cancelled) return Outcome::cancelled;
        if (r.status == 0xFF) {
            check_last_command();
            // The algorithm could not erase: it is no longer trusted to program either.
            eng.algorithm_loaded = false;
            reset_programmer_state();
            return Outcome::failed;
        }
        return Outcome::done;
    }

    Outcome blank_check(RoutineCall& call, bool words) override {
        MailboxReply r =
            run_mailbox_command(words ? MB_BLANK_WORDS : MB_BLANK_BYTES, call.start, call.length);
        if (r.no_answer()) return Outcome::timed_out;
        if (r.wait == WaitResult::cancelled) return Outcome::cancelled;
        if (r.status != 0xFF) return Outcome::done;
        // The failing address comes from the slot that ran the check, before code 3 reuses a slot.
        call.failing = r.r1 - (words ? 2 : 1);
        check_last_command();
        return Outcome::failed;
    }

    Outcome write_blocks(bool quiet) override {
        program_blocks_through_mailbox(quiet);
        if (eng.command_cancelled) return Outcome::cancelled;
        return eng.command_error ? Outcome::failed : Outcome::done;
    }

    // The algorithm computes the CRC itself (code 50): nothing is downloaded over its running code.
    bool crc_begin() override { return true; }
    void crc_end() override {}
    Outcome crc_block(CrcCall& call) override {
        MailboxReply r = run_mailbox_command(MB_CRC, target_of(call.start), call.length, call.value);
        if (r.wait == WaitResult::cancelled) return Outcome::cancelled;
        if (r.no_answer()) {
            eng.command_error = true;
            reset_programmer_state();
            return Outcome::timed_out;
        }
        if (r.status == 0xFF) {
            // No result to trust: the algorithm could not compute the block.
            check_last_command();
            return Outcome::failed;
        }
        call.result = static_cast<std::uint16_t>(r.r1);
        return Outcome::done;
    }

    // The slot number is the command code; parameters 5-7 tell the algorithm its module and mailbox.
    Outcome user_command(UserCall& call) override {
        std::uint32_t slot = EXECUTE_RUNNING_ALGORITHM_COMMAND(
            call.values[0], call.values[1], call.values[2], 0, descriptor(desc_module_start),
            descriptor(desc_module_size), descriptor(desc_buffer), static_cast<std::uint32_t>(call.slot));
        if (slot == 0) return Outcome::timed_out;
        if (call.reset_on_user) {
            // The command restarts the algorithm: its answer is not waited for, the file is loaded again.
            clock_delay_us(100'000);
            call.reloaded = true;
            return Outcome::done;
        }
        WaitResult w = WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(slot, dirs().running_timeout_us);
        if (w == WaitResult::timed_out) return Outcome::timed_out;
        std::uint32_t r1, r2, r3;
        int status = read_mailbox_status(slot, r1, r2, r3);
        if (status < 0) return Outcome::link_lost;
        // After ESC the command may still be running: that is no "Done.".
        if (w == WaitResult::cancelled && status != 0 && status != 0xFF) return Outcome::cancelled;
        if (status == 0xFF) {
            check_last_command();
            return Outcome::failed;
        }
        return Outcome::done;
    }
};

} // namespace

AlgorithmKind& mailbox_algorithm() {
    static MailboxAlgorithm kind;
    return kind;
}

} // namespace engine
