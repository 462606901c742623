#include "engine/prog_mailbox.h"

#include <algorithm>
#include <cstring>

#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/prog_block.h"
#include "engine/prog_download.h"
#include "engine/prog_erase.h"
#include "engine/prog_io.h"
#include "engine/runtime/exit_codes.h"

namespace engine {

MailboxState mailbox;

namespace {

// Least pause between two status polls: a poll is one BDM exchange on real hardware; the pause keeps
// the fake clock of the tests moving and the link from being flooded.
constexpr std::uint64_t kPollPauseUs = 200;
// The sync's polls: at least a millisecond apart.
constexpr std::uint64_t kSyncPollPauseUs = 1000;

void put_le32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
std::uint32_t get_le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Posting while no running algorithm is loaded is a programming fault: say so and touch nothing.
bool check_running_algorithm() {
    if (algfile.algorithm_directives.running_algorithm) return true;
    out_line("");
    out("ERROR 7C3B91E2");
    error_box("ERROR 7C3B91E2");
    return false;
}

std::uint8_t status_byte_of(std::uint32_t slot, bool& ok) {
    std::uint8_t b = 0;
    ok = slot != 0 && target_read_byte(slot + mailbox_size() + 0x10, b);
    if (ok) {
        mailbox.last_status_slot = slot;
        mailbox.last_status = b;
    }
    return b;
}

void mark_free(std::uint32_t slot, bool free) {
    for (std::uint32_t& k : mailbox.known_free)
        if (k == slot) k = 0;
    if (!free) return;
    for (std::uint32_t& k : mailbox.known_free)
        if (k == 0) {
            k = slot;
            return;
        }
}

bool known_free(std::uint32_t slot) {
    return slot != 0 && (mailbox.known_free[0] == slot || mailbox.known_free[1] == slot);
}

MailboxState::PendingPickUp* pending_pickup_of(std::uint32_t slot) {
    for (auto& p : mailbox.pending_pickup)
        if (p.slot == slot && slot != 0) return &p;
    return nullptr;
}

// `code`: the code of a plain post, as the field holds it until the algorithm takes it; 0 for a data
// post, whose code sits in the status byte from the start.
void expect_pickup(std::uint32_t slot, std::uint32_t code) {
    MailboxState::PendingPickUp* p = pending_pickup_of(slot);
    if (code == 0) {
        if (p) *p = {};
        return;
    }
    if (!p)
        for (auto& q : mailbox.pending_pickup)
            if (q.slot == 0) {
                p = &q;
                break;
            }
    if (p) *p = {slot, code, code == MB_ENABLE};
}

// The command field (and, for the enable, its results) of a slot whose plain post has not been seen
// taken yet. While the algorithm runs, the pod reads word by word, so a read of the field can straddle
// the pick-up: the rest of the field is read first and the status byte after it, so that a status read
// as 0x00 or 0xFF always comes from after the pick-up that the rest shows.
std::uint8_t field_of_pending(std::uint32_t slot, bool& ok, bool& untouched) {
    const MailboxState::PendingPickUp& p = *pending_pickup_of(slot);
    const std::uint32_t at = slot + mailbox_size() + 0x10;
    std::uint8_t f[16] = {};
    const std::uint32_t rest = p.answers ? 14 : 2;
    ok = prog_target().read_block(at + 2, f + 2, rest) && prog_target().read_block(at, f, 2);
    const std::uint32_t field = (static_cast<std::uint32_t>(f[0]) << 24) | (f[1] << 16) | (f[2] << 8) | f[3];
    untouched = ok && field == p.code && std::all_of(f + 4, f + 16, [](std::uint8_t b) { return b == 0; });
    if (ok) {
        mailbox.last_status_slot = slot;
        mailbox.last_status = f[0];
    }
    return f[0];
}

bool slot_free(std::uint32_t slot) {
    MailboxState::PendingPickUp* p = pending_pickup_of(slot);
    bool ok = false, untouched = false;
    const std::uint8_t b = p ? field_of_pending(slot, ok, untouched) : status_byte_of(slot, ok);
    // A field still as posted holds 0x00 in its status byte, yet the algorithm has not taken the command:
    // it is neither done nor free, however long it stays so. Anything else shows the pick-up.
    const bool free = ok && !untouched && (b == 0x00 || b == 0xFF);
    if (p && ok && !untouched) *p = {};
    mark_free(slot, free);
    return free;
}

// The page selected for reads stays until the algorithm runs any other command (or the target is
// started or connected again, which clears the link's flag).
void forget_selected_page(std::uint32_t code) {
    if (code != MB_PREPARE_READ) prog_target().set_target_halted(false);
}

} // namespace

void init_prog_mailbox() {
    mailbox = MailboxState{};
}
void shutdown_prog_mailbox() {
    mailbox = MailboxState{};
}

std::uint32_t mailbox_slot1() {
    return descriptor(desc_buffer);
}
std::uint32_t mailbox_size() {
    return descriptor(desc_buffer_size);
}
std::uint32_t mailbox_slot2() {
    return mailbox.running_header.slot2_base;
}

bool allocate_mailbox_work_buffer() {
    free_mailbox_work_buffer();
    mailbox.known_free = {};
    mailbox.pending_pickup = {};
    mailbox.stopped_for_read = false;
    mailbox.stop_refused = false;
    prog_target().set_target_halted(false); // a new algorithm: no page of its selected yet
    std::uint32_t s = mailbox_size();
    if (s == 0) return true;
    if (s > kMaxMailboxSize) return false;
    mailbox.mailbox_work_buffer.assign(static_cast<std::size_t>(s) + kCommandBlockSize, 0);
    return true;
}

void free_mailbox_work_buffer() {
    mailbox.mailbox_work_buffer.clear();
    mailbox.mailbox_work_buffer.shrink_to_fit();
}

std::uint32_t select_mailbox_slot(std::uint32_t in_flight) {
    // A slot that finished looks free, but its status (0xFF on failure) is read only when the block is
    // retired: posting over it would lose that block's failure.
    std::uint32_t b1 = mailbox_slot1();
    if (b1 != in_flight && (known_free(b1) || (b1 != 0 && slot_free(b1)))) return b1;
    std::uint32_t b2 = mailbox_slot2();
    if (b2 != in_flight && (known_free(b2) || (b2 != 0 && slot_free(b2)))) return b2;
    return 0;
}

int last_status_byte(std::uint32_t slot) {
    return slot != 0 && mailbox.last_status_slot == slot ? mailbox.last_status : -1;
}

int read_mailbox_status(std::uint32_t slot, std::uint32_t& r1, std::uint32_t& r2, std::uint32_t& r3) {
    r1 = r2 = r3 = 0;
    if (slot == 0) return -1;
    std::uint8_t buf[16];
    if (!prog_target().read_block(slot + mailbox_size() + 0x10, buf, sizeof buf)) return -1;
    r1 = get_le32(buf + 4);
    r2 = get_le32(buf + 8);
    r3 = get_le32(buf + 12);
    return buf[0];
}

std::uint32_t EXECUTE_RUNNING_ALGORITHM_COMMAND(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
                                                std::uint32_t p4, std::uint32_t p5, std::uint32_t p6,
                                                std::uint32_t p7, std::uint32_t code) {
    if (!check_running_algorithm()) return 0;
    resume_algorithm_stopped_for_reads();
    std::uint32_t slot = select_mailbox_slot();
    if (slot == 0) return 0;
    std::uint8_t* blk = mailbox.command_block.data();
    put_le32(blk + 0x00, p1);
    put_le32(blk + 0x04, p2);
    put_le32(blk + 0x08, p3);
    put_le32(blk + 0x0C, p4);
    put_le32(blk + 0x10, 0);
    put_le32(blk + 0x14, p5);
    put_le32(blk + 0x18, p6);
    put_le32(blk + 0x1C, p7);
    std::uint32_t at = slot + mailbox_size();
    mark_free(slot, false);
    forget_selected_page(code);
    if (!prog_target().write_block(at, blk, kCommandBlockSize)) return 0;
    // The code goes last, as a target value, so the algorithm sees a complete block.
    expect_pickup(slot, code);
    note_routine_start();
    if (!target_write_long(at + 0x10, code)) return 0;
    return slot;
}

std::uint32_t execute_running_algorithm_command_with_data(const std::uint8_t* data,
                                                          std::uint32_t object_address, std::uint32_t count,
                                                          std::uint32_t code, bool quiet,
                                                          std::uint32_t in_flight) {
    if (!check_running_algorithm()) return 0;
    resume_algorithm_stopped_for_reads();
    if (data == nullptr) {
        eng.command_error = true;
        return 0;
    }
    if (count == 0) return 0;
    std::uint32_t s = mailbox_size();
    // The caller cuts blocks to S; a longer one would run past the slot.
    if (count > s || mailbox.mailbox_work_buffer.size() < static_cast<std::size_t>(s) + kCommandBlockSize) {
        eng.command_error = true;
        return 0;
    }
    mailbox.progress_address = object_address;
    std::uint32_t slot = select_mailbox_slot(in_flight);
    if (slot == 0) return 0;
    // The last look for a stop before the flash is written (the status reads above may have met one,
    // which a wait below the engine takes as an abort): one that came ends the command before its write,
    // nothing of it sent.
    if (poll_key_paced()) {
        eng.command_cancelled = true;
        return 0;
    }
    std::uint32_t dest = slot + s - count;
    std::uint8_t* buf = mailbox.mailbox_work_buffer.data();
    std::memcpy(buf, data, count);
    std::uint8_t* blk = buf + count;
    std::uint32_t target = descriptor(desc_module_start) + object_address - eng.base_address;
    put_le32(blk + 0x00, target);
    put_le32(blk + 0x04, count);
    put_le32(blk + 0x08, dest);
    put_le32(blk + 0x10, code);
    show_progress_address(quiet);
    mark_free(slot, false);
    forget_selected_page(code);
    // The code's first byte is in the status byte: the slot reads busy from the start.
    expect_pickup(slot, 0);
    note_block_write_begun();
    if (!prog_target().write_block(dest, buf, count + kCommandBlockSize)) return 0;
    return slot;
}

namespace {
// The running algorithm was taken while a command waited on it (the reset behind a reconnect): unlike
// a wait begun without one, this is no fault of the program, and it is said where the reset is.
bool algorithm_reset() {
    return !algfile.algorithm_directives.running_algorithm;
}
} // namespace

bool TEST_FOR_COMPLETE(std::uint32_t slot) {
    if (!check_running_algorithm()) return false;
    return slot != 0 && slot_free(slot);
}

WaitResult WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(std::uint32_t slot, std::uint64_t timeout_us) {
    if (!check_running_algorithm()) return WaitResult::timed_out;
    if (slot == 0) return WaitResult::timed_out;
    std::uint64_t t0 = clock_now_us();
    bool complete = false, key = false;
    while (clock_now_us() - t0 < timeout_us) {
        // The reset behind a reconnect took the algorithm: nothing is left to wait on.
        if (algorithm_reset()) break;
        complete = TEST_FOR_COMPLETE(slot);
        if (complete) break;
        // A lost link cannot complete anything: no point in waiting out the time.
        if (!prog_target().link_ok()) break;
        key = poll_key();
        if (key) break;
        clock_poll_pause(clock_now_us() - t0, kPollPauseUs);
    }
    if (complete) return WaitResult::done;
    if (!key) return WaitResult::timed_out;
    out(" Canceling ... ");
    std::uint64_t t1 = clock_now_us();
    while (clock_now_us() - t1 < kCancelGraceUs) {
        if (algorithm_reset() || TEST_FOR_COMPLETE(slot) || !prog_target().link_ok()) break;
        clock_poll_pause(clock_now_us() - t1, kPollPauseUs);
    }
    return WaitResult::cancelled;
}

MailboxReply run_mailbox_command(std::uint32_t code, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
                                 std::uint32_t p4, bool results) {
    MailboxReply r;
    r.slot = EXECUTE_RUNNING_ALGORITHM_COMMAND(p1, p2, p3, p4, 0, 0, 0, code);
    if (r.slot == 0) return r;
    r.wait = WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(
        r.slot, algfile.algorithm_directives.running_timeout_us);
    if (r.wait != WaitResult::done) return r;
    r.status = results ? -1 : last_status_byte(r.slot);
    if (r.status < 0) r.status = read_mailbox_status(r.slot, r.r1, r.r2, r.r3);
    return r;
}

void report_last_command_failed() {
    // The command that relied on the algorithm has failed: whatever it places or reads next must stop.
    eng.command_error = true;
    // A whole line: the command's progress line ends first and its later output (". Error during
    // programming.") goes on below, on that line taken up again.
    out_line("Error! Last command failed.");
    reset_programmer_state();
    if (cli_mode()) halt_run(exit_algorithm_timeout);
}

// The algorithm could not select the page: whatever the read brings back belongs to another page.
// The state is reset as after a time-out, so the reading command stops at its next read.
void page_select_failed() {
    check_last_command();
    if (!eng.algorithm_loaded) return; // that ended in a time-out, already reported
    eng.command_error = true;
    out_error("Error reported from part.");
    out_end_partial();
    reset_programmer_state();
    if (cli_mode()) halt_run(exit_part_error);
}

void check_last_command() {
    MailboxReply r = run_mailbox_command(MB_LAST_RESULT);
    // ESC while it runs is no sign of a dead algorithm: the command that asked ends anyway.
    if (r.wait == WaitResult::timed_out) report_last_command_failed();
}

namespace {
// A stop while the sync waits, seen by the key poll every wait uses: a request to end (the close box, a
// termination signal) ends the run in the poll itself; a key (ESC, chalbrook's abort) ends the check as
// the command's cancel, and nothing is said of a link that was not heard out.
bool sync_stopped() {
    if (!poll_key()) return false;
    read_key_ext();
    out_end_partial();
    out_line("Canceled by user.");
    if (cancel_ends_run()) halt_run(exit_canceled);
    return true;
}
} // namespace

bool sync_running_algorithm() {
    // The algorithm takes one command at a time, and one that ESC ended may still be running in one slot
    // or both: the sync waits for its turn and its answer as long as any command of the algorithm may
    // take, not for a number of polls that a working but slow algorithm outlasts.
    const std::uint64_t t0 = clock_now_us();
    const std::uint64_t limit = algfile.algorithm_directives.running_timeout_us;
    auto waited = [t0] { return clock_now_us() - t0; };
    // A lost link answers nothing more, and once the reset behind a reconnect took the algorithm there
    // is none to prove alive.
    auto gone = [] { return algorithm_reset() || !prog_target().link_ok(); };
    std::uint32_t slot = 0;
    while ((slot = EXECUTE_RUNNING_ALGORITHM_COMMAND(kSyncPattern1, kSyncPattern2, 0, 0, 0, 0, 0, MB_SYNC)) ==
           0) {
        if (gone() || waited() >= limit) return false;
        if (sync_stopped()) return true;
        clock_poll_pause(waited(), kSyncPollPauseUs);
    }
    for (;;) {
        if (gone()) return false;
        if (TEST_FOR_COMPLETE(slot)) break;
        if (waited() >= limit) return false;
        if (sync_stopped()) return true;
        clock_poll_pause(waited(), kSyncPollPauseUs);
    }
    std::uint32_t proof = 0;
    // The proof is result 1 of the slot used, read as a target value.
    if (!target_read_long(slot + mailbox_size() + 0x14, proof)) return false;
    return proof == kSyncProof;
}

namespace {

// What one code of the capability list lets run, noted in the header.
void take_capability(RunningHeader& h, const AlgorithmDirectives& d, std::uint8_t code) {
    switch (code) {
    case MB_SYNC:
        h.code2 = true;
        break;
    case MB_LAST_RESULT:
        h.code3 = true;
        break;
    case MB_BLANK_BYTES:
    case MB_BLANK_WORDS:
        (code == MB_BLANK_BYTES ? h.code5 : h.code6) = true;
        set_command_enabled(CMD_BM, true);
        break;
    case MB_ERASE_MODULE:
        h.code9 = true;
        set_command_enabled(CMD_EM, true);
        set_command_enabled(CMD_EN, true);
        break;
    case MB_PROGRAM_BYTES:
    case MB_PROGRAM_WORDS:
        (code == MB_PROGRAM_BYTES ? h.code10 : h.code11) = true;
        set_command_enabled(CMD_PB, true);
        set_command_enabled(CMD_PM, true);
        set_command_enabled(CMD_PF, true);
        if (code == MB_PROGRAM_WORDS) set_command_enabled(CMD_PW, true);
        break;
    case MB_TIMING:
        h.code14 = true;
        break;
    case MB_PREPARE_READ:
        h.code16 = true;
        break;
    case MB_CRC:
        h.code50 = true;
        // The algorithm computes every CRC-16 block: SC and VV need it as VC does.
        for (int c : {CMD_VC, CMD_SC, CMD_VV}) {
            set_command_enabled(c, d.crc_allowed);
            set_command_offered(c, d.crc_allowed);
        }
        break;
    default:
        break;
    }
}

} // namespace

void set_commands_of_running_algorithm(const std::vector<std::uint8_t>& capabilities) {
    RunningHeader& h = mailbox.running_header;
    h.code2 = h.code3 = h.code5 = h.code6 = h.code9 = h.code10 = h.code11 = h.code14 = h.code16 = h.code50 =
        false;
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    for (std::uint8_t code : capabilities)
        take_capability(h, d, code);
    if (d.no_byte_writes) set_command_enabled(CMD_PB, false);
    if (d.no_individual_writes) {
        set_command_enabled(CMD_PB, false);
        set_command_enabled(CMD_PW, false);
    }
    for (int c : {CMD_VM, CMD_VR, CMD_UM, CMD_UR, CMD_SM, CMD_SA})
        set_command_enabled(c, true);
    if (algfile.trim.declared) set_command_enabled(CMD_PT, true);
    set_command_enabled(CMD_CS, d.serialize_allowed);
    set_command_enabled(CMD_PS, d.serialize_allowed);
}

void PROCESS_COMMAND_LIST() {
    if (!check_running_algorithm()) return;
    const RunningHeader& h = mailbox.running_header;
    std::vector<std::uint8_t> list(h.capability_count);
    if (!list.empty() && !prog_target().read_block(h.capability_list_address, list.data(),
                                                   static_cast<std::uint32_t>(list.size())))
        list.clear();
    set_commands_of_running_algorithm(list);
    eng.mailbox_sync_supported = h.code2;
    build_command_menu();
    eng.algorithm_loaded = true;
}

void show_progress_address(bool quiet) {
    if (quiet) return;
    out(std::string(6, BS) + HexAddr(mailbox.progress_address));
}

std::uint32_t lookup_memory_range(std::uint32_t target_address) {
    for (const BlockingRow& r : algfile.blocking_masks)
        if (r.start <= target_address && target_address <= r.end) return r.mask;
    return descriptor(desc_program_bytes) != 0 ? 0 : 1;
}

bool add_memory_range(std::uint32_t mask, std::uint32_t start, std::uint32_t end) {
    return algfile.blocking_masks.add(BlockingRow{mask, start, end});
}

std::uint32_t table_routine_timeout_ms() {
    return algfile.algorithm_directives.running_timeout_us / 1000;
}

namespace {

// The routines of a read bracket (page select, page restore) are no step of their own to cancel: after
// ESC one gets the grace, and one that ends in it counts, the key left for the command to end at its next
// poll, the algorithm loaded. Only one that has not ended by then leaves its page unknown and the command
// failed. True when the routine ended.
bool read_routine_ended() {
    ProgTarget& t = prog_target();
    WaitResult w = t.wait_background(table_routine_timeout_ms());
    if (w == WaitResult::cancelled) w = wait_out_cancel_grace(t);
    if (w == WaitResult::done) return true;
    t.enter_background();
    report_last_command_failed();
    return false;
}

// No command is in the algorithm's hands: every slot is free.
bool mailbox_idle() {
    for (const std::uint32_t slot : {mailbox_slot1(), mailbox_slot2()})
        if (slot != 0 && !known_free(slot) && !slot_free(slot)) return false;
    return true;
}

} // namespace

void prepare_target_read(std::uint32_t address) {
    const AlgorithmDirectives& d = algfile.algorithm_directives;
    ProgTarget& t = prog_target();
    const std::uint32_t page = address & d.paging_mask;
    // The page is still selected: nothing has run on the target since (see forget_selected_page).
    const bool selected = t.target_halted() && mailbox.last_selected_page == page;
    if (d.running_algorithm) {
        if (mailbox.running_header.code16 && !selected) {
            // A select has no results: the status byte that the wait saw end it is all there is to read.
            MailboxReply r = run_mailbox_command(MB_PREPARE_READ, address, 0, 0, 0, false);
            // As a read bracket's table routine (read_routine_ended): the wait gave the grace.
            if (r.wait == WaitResult::cancelled && TEST_FOR_COMPLETE(r.slot)) {
                r.wait = WaitResult::done;
                r.status = last_status_byte(r.slot);
            }
            if (r.wait != WaitResult::done) {
                report_last_command_failed();
                return;
            }
            if (r.status == 0xFF) {
                page_select_failed();
                return;
            }
            if (r.status < 0) return; // the link failed: nothing is known of the page
            t.set_target_halted(true);
            mailbox.last_selected_page = page;
        }
        if (mailbox.stop_for_reads && !mailbox.stopped_for_read && !mailbox.stop_refused && mailbox_idle()) {
            mailbox.stopped_for_read = t.enter_background();
            // One that does not stop runs on and is read word by word; it is not asked again (the asking
            // costs 200 status reads).
            mailbox.stop_refused = !mailbox.stopped_for_read;
        }
        return;
    }
    std::uint32_t entry16 = descriptor(desc_page_select);
    if (entry16 == 0 || selected) return;
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    regs.y = address & 0xFFFF;
    regs.sp = descriptor(desc_stack) & 0xFFFF;
    if (d.paging_given && descriptor(desc_stack) != 0)
        target_write_word(regs.sp - 2, static_cast<std::uint16_t>(address >> 16));
    regs.pc = entry16;
    t.write_cpu_registers(regs);
    t.go();
    if (!read_routine_ended()) return;
    t.set_target_halted(true);
    mailbox.last_selected_page = page;
    std::uint32_t last = descriptor(desc_module_start) + descriptor(desc_module_size) - 1;
    mailbox.last_page_is_module_end = page == (last & 0xFFFFFF00u & d.paging_mask);
}

void finish_target_read() {
    std::uint32_t entry17 = descriptor(desc_page_restore);
    if (entry17 == 0 || algfile.algorithm_directives.running_algorithm) return;
    ProgTarget& t = prog_target();
    std::uint32_t pc = load_algorithm_srecords(entry17, true);
    if (download.overlay_failed) {
        report_last_command_failed();
        return;
    }
    t.write_pc_sp(pc, descriptor(desc_stack) & 0xFFFF);
    t.go();
    read_routine_ended();
}

AlgorithmStoppedForReads::AlgorithmStoppedForReads(bool on) : was_(mailbox.stop_for_reads) {
    mailbox.stop_for_reads = on && algfile.algorithm_directives.running_algorithm;
}
AlgorithmStoppedForReads::~AlgorithmStoppedForReads() {
    mailbox.stop_for_reads = was_;
}

void resume_algorithm_stopped_for_reads() {
    if (!mailbox.stopped_for_read) return;
    mailbox.stopped_for_read = false;
    // A reset since (a new CM, the link's recovery) took the algorithm: nothing to start again.
    if (!algfile.algorithm_directives.running_algorithm) return;
    // On from where it stopped; stopping and starting it changed no page.
    ProgTarget& t = prog_target();
    const bool selected = t.target_halted();
    t.go();
    t.set_target_halted(selected);
}

} // namespace engine
