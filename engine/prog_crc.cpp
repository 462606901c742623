/*
 * Computes CRC-16 checksums of a module's bytes on the target and checks them against the object
 * file. compute_device_crc and verify_crc_command work inside a RoutineGuard that brackets the
 * algorithm kind's crc_begin and crc_end. device_crc_blocks or object_image_crc_blocks split the
 * kept addresses into blocks, and device_crc hands each block to the kind's crc_block. On the
 * routine path, prepare_crc_routine saves the RAM the routine covers when needed and loads the
 * code built by crc_routine_code. run_crc_routine then drives the CPU registers for one block, and
 * Load_crc_algorithm restores the saved RAM through the shared crcstate.
 */
#include "engine/prog_crc.h"

#include <exception>
#include <vector>

#include "engine/algfile.h"
#include "engine/algorithm_kind.h"
#include "engine/command_table.h"
#include "engine/engine_state.h"
#include "engine/image_walk.h"
#include "engine/prog_block.h"
#include "engine/prog_download.h"
#include "engine/prog_io.h"
#include "engine/prog_mailbox.h"
#include "engine/prog_module.h"
#include "engine/prog_serial.h"
#include "engine/prog_target.h"
#include "engine/prog_verify.h"
#include "link/connection_settings.h"
#include "shell/config_panel.h"
#include "shell/program_state.h"
#include "shell/strings.h"

namespace engine {

// Shared by the save, restore and load steps: whether RAM is saved, where it was saved, its words,
// and where the routine runs; run_crc_routine takes its start address from here.
CrcState crcstate;

namespace {

// The routine's code (source: engine/crc16_routine.s, for load address 0). Bytes 1-2 and 12-13 hold
// the scratch byte's address.
constexpr std::array<std::uint8_t, kCrcCodeBytes> kCrcCode = {
    0x7B, 0x02, 0x18, // loop: stab scratch   keep the low byte of the CRC
    0x18, 0x0E,       //       tab            B := high byte
    0x87,             //       clra
    0x59,             //       lsld           D := offset of its table entry
    0xC3, 0x00, 0x0C, //       addd #12       ... from the address after the next instruction
    0xEC, 0xFE,       //       ldd d,pc       D := table[high byte]
    0xB8, 0x02, 0x18, //       eora scratch   high byte := entry high xor old low byte
    0xE8, 0x30,       //       eorb 1,x+      low byte := entry low xor the data byte
    0x04, 0x36, 0xEC, //       dbne y,loop
    0x00,             //       bgnd           D = the CRC
    0x00, 0x00, 0x00, //       (the table starts at byte 24)
};
// Offsets in the code of the two 16-bit scratch addresses; each is written high byte first at the
// offset and low byte at the next.
constexpr std::uint32_t kScratchField1 = 1;
constexpr std::uint32_t kScratchField2 = 13;
// Layout checks: 24 code bytes plus 256 two-byte entries fill 536 bytes, exactly 134 words. The
// scratch byte sits at offset 536 (0x218), just past the routine, and the 135 saved words (540
// bytes) reach past it, so saving and restoring also covers the scratch byte.
static_assert(kCrcCodeBytes + 512 == kCrcRoutineWords * 4);
static_assert(kCrcScratchOffset == kCrcRoutineWords * 4);
static_assert(kCrcSavedWords * 4 > kCrcScratchOffset);

// Longest run of one routine call (a 64 KB block takes a fraction of a second on the slowest target).
constexpr std::uint32_t kRoutineWaitMs = 2000;

const AlgorithmDirectives& dirs() {
    return algfile.algorithm_directives;
}

// The entry for high byte i is the CRC update of the value with i as high byte and 0 as low byte
// over a zero data byte; the routine itself xors it with the old low byte and the data byte.
std::uint16_t table_entry(std::uint32_t i) {
    return crc16_update(static_cast<std::uint16_t>(i << 8), 0);
}

// Serialises each word high byte first, so 0x12345678 goes out as 12 34 56 78, and sends all n*4
// bytes in one block transfer.
bool write_words(std::uint32_t address, const std::uint32_t* words, std::uint32_t n) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(n * 4);
    for (std::uint32_t i = 0; i < n; ++i)
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(static_cast<std::uint8_t>(words[i] >> s));
    return prog_target().write_block(address, bytes.data(), n * 4);
}

// The inverse of write_words: one block read of n*4 bytes, rebuilt high byte first; words is left
// untouched when the read fails.
bool read_words(std::uint32_t address, std::uint32_t* words, std::uint32_t n) {
    std::vector<std::uint8_t> bytes(n * 4);
    if (!prog_target().read_block(address, bytes.data(), n * 4)) return false;
    for (std::uint32_t i = 0; i < n; ++i)
        words[i] = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
                   (std::uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
    return true;
}

// Puts the routine's RAM back on every way out of a command, a halt included. On an ending already
// under way (a halt, a stop, a lost link) nothing of the restore may take its place; on the command's
// own way out a stop that the restore meets ends the command, or the run, as it would anywhere else.
struct RoutineGuard {
    AlgorithmKind& kind;
    bool begun = false;
    // The count of exceptions in flight when the guard was made; a higher count in the destructor
    // means it runs during unwinding.
    const int unwinding = std::uncaught_exceptions();
    explicit RoutineGuard(AlgorithmKind& k) : kind(k) {}
    RoutineGuard(const RoutineGuard&) = delete;
    RoutineGuard& operator=(const RoutineGuard&) = delete;
    // noexcept(false) lets a stop thrown by crc_end on a normal exit propagate. During unwinding
    // that stop is swallowed instead, because a second exception escaping a destructor would call
    // std::terminate. Nothing happens when begin_routine never ran.
    ~RoutineGuard() noexcept(false) {
        if (!begun) return;
        if (std::uncaught_exceptions() == unwinding) {
            kind.crc_end();
            return;
        }
        try {
            kind.crc_end();
        } catch (...) {
        }
    }
};

// Consecutive kept addresses form one block; a block also ends at a page edge (address paging) and at
// the routine's 16-bit reach.
struct BlockRun {
    bool open = false;
    std::uint32_t first = 0, last = 0;
    std::uint16_t host_crc = 0;
    bool continues(std::uint32_t a) const {
        // A block holds at most kCrcMaxBlock (0xFFFF) bytes, so its length always fits the
        // routine's 16-bit count: with first 0x1000, address 0x10FFF gives a - first = 0xFFFF and
        // starts a new block. With paging, the address must also share first's bits under
        // paging_mask.
        if (!open || a != last + 1 || a - first >= kCrcMaxBlock) return false;
        return !dirs().paging_given || (a & dirs().paging_mask) == (first & dirs().paging_mask);
    }
    void start(std::uint32_t a) {
        open = true;
        first = last = a;
        // host_crc restarts at 0 for every block, so VC compares each block on its own.
        host_crc = 0;
    }
};

// The device CRC of one block, chained from `value`; a pending key ends the walk before it (and before
// the block's line, when there is one).
Outcome device_crc(AlgorithmKind& kind, const CrcBlock& b, std::uint16_t value, std::uint16_t& result,
                   const std::string& line = "") {
    // The key is polled before anything is printed or computed, so a cancel leaves no block line
    // behind; result is copied from the call whatever the outcome.
    if (poll_key()) return Outcome::cancelled;
    if (!line.empty()) out(line);
    CrcCall call;
    call.start = b.first;
    call.length = b.last - b.first + 1;
    call.value = value;
    Outcome o = kind.crc_block(call);
    result = call.result;
    return o;
}

// A block that did not come back or could not be computed: the outcome's line; chalbrook halts.
void crc_failed(Outcome o) {
    write_outcome(Operation::crc, o);
    out_end_partial();
    halt_on_outcome(Operation::crc, o);
}

void no_valid_data() {
    out_end_line("Error - no valid data in range of module.");
    eng.command_error = true;
    if (cli_mode()) halt_run(exit_no_valid_data);
}

// The routine did not get into the target: nothing was computed.
bool begin_routine(RoutineGuard& guard) {
    // begun is set before crc_begin so the guard still calls crc_end when the begin fails part
    // way.
    guard.begun = true;
    if (guard.kind.crc_begin()) return true;
    eng.command_error = true;
    if (cli_mode()) halt_run(exit_checksum_load_error);
    return false;
}

} // namespace

std::string crc_name() {
    return "CRC-16";
}

std::string crc_hex(std::uint16_t value) {
    return shell::HexW(value);
}

std::uint32_t crc_routine_words() {
    return kCrcRoutineWords;
}
std::uint32_t crc_saved_words() {
    return kCrcSavedWords;
}

// Builds the 536-byte image from the code, then the table high byte first, then both scratch
// fields patched for this address, packed into big-endian words. Only the low 16 bits of the
// scratch address are stored: loading at 0x1000 puts scratch at 0x1218, written as 0x12 0x18.
std::array<std::uint32_t, kCrcRoutineWords> crc_routine_code(std::uint32_t address) {
    std::array<std::uint8_t, kCrcRoutineWords * 4> bytes{};
    for (std::uint32_t i = 0; i < kCrcCodeBytes; ++i)
        bytes[i] = kCrcCode[i];
    for (std::uint32_t i = 0; i < 256; ++i) {
        bytes[kCrcCodeBytes + 2 * i] = static_cast<std::uint8_t>(table_entry(i) >> 8);
        bytes[kCrcCodeBytes + 2 * i + 1] = static_cast<std::uint8_t>(table_entry(i));
    }
    const std::uint32_t scratch = address + kCrcScratchOffset;
    for (std::uint32_t at : {kScratchField1, kScratchField2}) {
        bytes[at] = static_cast<std::uint8_t>(scratch >> 8);
        bytes[at + 1] = static_cast<std::uint8_t>(scratch);
    }
    std::array<std::uint32_t, kCrcRoutineWords> words{};
    for (std::uint32_t i = 0; i < kCrcRoutineWords; ++i)
        words[i] = (std::uint32_t{bytes[4 * i]} << 24) | (std::uint32_t{bytes[4 * i + 1]} << 16) |
                   (std::uint32_t{bytes[4 * i + 2]} << 8) | bytes[4 * i + 3];
    return words;
}

// Chains from start, so running two halves in turn, the second from the first's result, gives the
// same value as one call over the whole buffer; an n of 0 returns start.
std::uint16_t crc16_block(const std::uint8_t* data, std::size_t n, std::uint16_t start) {
    std::uint16_t crc = start;
    for (std::size_t i = 0; i < n; ++i)
        crc = crc16_update(crc, data[i]);
    return crc;
}

bool Load_crc_algorithm(CrcLoadMode mode, std::uint32_t address) {
    switch (mode) {
    case CRC_SaveMemory:
        // Saves kCrcSavedWords words, one more than the routine, so the scratch byte's RAM is kept
        // too; saved is set only after a good read.
        if (!read_words(address, crcstate.saved_words.data(), kCrcSavedWords)) return false;
        crcstate.saved = true;
        crcstate.saved_address = address;
        return true;
    case CRC_RestoreMemory: {
        // Nothing saved, as when the routine sat in the algorithm buffer, counts as success.
        if (!crcstate.saved) return true;
        bool ok = write_words(crcstate.saved_address, crcstate.saved_words.data(), kCrcSavedWords);
        prog_target().cache_invalidate();
        // A transfer that did not reach the target keeps the saved RAM for the next way out.
        if (ok) crcstate.saved = false;
        return ok;
    }
    case CRC_Load:
        break;
    }
    const auto words = crc_routine_code(address);
    std::array<std::uint32_t, kCrcRoutineWords> back{};
    // The load is good only if the write, a read-back and a word-by-word compare all succeed; the
    // cache is invalidated afterwards on either outcome.
    bool ok = write_words(address, words.data(), kCrcRoutineWords) &&
              read_words(address, back.data(), kCrcRoutineWords) && back == words;
    prog_target().cache_invalidate();
    if (!ok) {
        out_end_partial();
        out_line("Error loading " + crc_name() + " algorithm.");
        return false;
    }
    // Only a verified load moves routine_address, which run_crc_routine jumps to.
    crcstate.routine_address = address;
    return true;
}

bool prepare_crc_routine(std::uint32_t& address) {
    // The words descriptor wins when non-zero; load_algorithm_srecords brings the overlay section
    // holding that address into the target, and does nothing for 0.
    std::uint32_t program =
        descriptor(desc_program_words) != 0 ? descriptor(desc_program_words) : descriptor(desc_program_bytes);
    if (program != 0) load_algorithm_srecords(program, false);
    address = descriptor(desc_buffer);
    // The buffer is used directly when all 540 saved bytes fit in it. Otherwise the routine goes
    // over the algorithm's own RAM at algorithm_base, which is saved first.
    if (kCrcSavedWords * 4 > descriptor(desc_buffer_size)) {
        address = eng.algorithm_base;
        if (!Load_crc_algorithm(CRC_SaveMemory, address)) {
            out_error("Error loading " + crc_name() + " Algorithm.");
            return false;
        }
    }
    if (Load_crc_algorithm(CRC_Load, address)) return true;
    out_line("Error loading " + crc_name() + " Algorithm.");
    // Puts saved RAM back after a failed load; it does nothing when nothing was saved.
    Load_crc_algorithm(CRC_RestoreMemory, address);
    return false;
}

CrcRun run_crc_routine(std::uint32_t cpu_start, std::uint32_t length, std::uint16_t value,
                       std::uint16_t& result) {
    ProgTarget& t = prog_target();
    ProgCpuRegs regs;
    t.read_cpu_registers(regs);
    // Only the low 16 bits reach the CPU: pc and x are CPU addresses, y counts bytes (at most
    // 0xFFFF per block), and D carries the chained start value, so 0xBEEF gives A = 0xBE and B =
    // 0xEF.
    regs.pc = crcstate.routine_address & 0xFFFF;
    regs.x = cpu_start & 0xFFFF;
    regs.y = length & 0xFFFF;
    regs.a = value >> 8;
    regs.b = value & 0xFF;
    if (!t.write_cpu_registers(regs) || !t.go()) return CrcRun::failed;
    WaitResult w = t.wait_background(kRoutineWaitMs);
    // On a time-out or a cancel the CPU is forced into background so its registers can be read. A
    // lost link then reports failed ahead of either, and result is written only on done.
    if (w != WaitResult::done) t.enter_background();
    t.read_cpu_registers(regs);
    if (!t.link_ok()) return CrcRun::failed;
    if (w == WaitResult::timed_out) return CrcRun::timed_out;
    if (w == WaitResult::cancelled) return CrcRun::cancelled;
    result = static_cast<std::uint16_t>(regs.d());
    return CrcRun::done;
}

std::vector<CrcBlock> device_crc_blocks() {
    std::vector<CrcBlock> blocks;
    BlockRun block;
    // The end is 64-bit, so a module at the top of the 32-bit space (base 0xFFFF0000, size
    // 0x10000) gives an end of 2^32 instead of wrapping to 0.
    const std::uint64_t end = static_cast<std::uint64_t>(eng.base_address) + descriptor(desc_module_size);
    for (std::uint64_t a64 = eng.base_address; a64 < end; ++a64) {
        const std::uint32_t a = static_cast<std::uint32_t>(a64);
        // Addresses outside the module's ranges or in the CRC keep-out are skipped; such a gap
        // breaks the block because the next kept address no longer follows last.
        if (!address_in_module_ranges(a) || address_in_crc_keepout(a)) continue;
        if (!block.continues(a)) {
            if (block.open) blocks.push_back({block.first, block.last, 0});
            block.start(a);
        }
        block.last = a;
    }
    if (block.open) blocks.push_back({block.first, block.last, 0});
    return blocks;
}

std::vector<CrcBlock> object_image_crc_blocks(std::uint16_t& cumulative) {
    object_image_first_record();
    cumulative = 0;
    std::vector<CrcBlock> blocks;
    BlockRun block;
    std::uint32_t a = 0;
    std::uint8_t byte = 0;
    // Bytes come in the image's order; any byte that does not directly follow last starts a new
    // block.
    while (object_image_next_byte(a, byte)) {
        if (!address_in_module_ranges(a) || address_in_preserve_range(a) || address_in_verify_keepout(a))
            continue;
        // The cumulative CRC runs over every kept byte across block boundaries, while host_crc
        // restarts for each block.
        cumulative = crc16_update(cumulative, byte);
        if (!block.continues(a)) {
            if (block.open) blocks.push_back({block.first, block.last, block.host_crc});
            block.start(a);
        }
        block.last = a;
        block.host_crc = crc16_update(block.host_crc, byte);
    }
    if (block.open) blocks.push_back({block.first, block.last, block.host_crc});
    return blocks;
}

bool crc_value_taken(std::uint32_t value) {
    return value <= 0xFFFF;
}

// Each block's device CRC starts from the previous block's result, so the final crc covers all
// blocks in order as one stream; the checksum text is set only when every block completes.
bool compute_device_crc(std::uint16_t& crc) {
    shell::set_device_checksum_text("");
    crc = 0;
    AlgorithmKind& kind = algorithm_kind();
    RoutineGuard guard(kind);
    if (!begin_routine(guard)) return false;
    const std::vector<CrcBlock> blocks = device_crc_blocks();
    if (blocks.empty()) {
        // crc_end is called before the message so the routine is ended before no_valid_data can
        // halt the run; the guard's destructor also calls it when the function returns.
        kind.crc_end();
        no_valid_data();
        return false;
    }
    bool cancelled = false;
    bool go_on = true;
    for (const CrcBlock& b : blocks) {
        const Outcome o = device_crc(kind, b, crc, crc);
        // cancelled and go_on reflect only the last block run, since the loop stops at the first
        // outcome other than done.
        cancelled = o == Outcome::cancelled;
        // A block that could not be computed: SC and VV write their own line; a time-out halts here.
        if (o == Outcome::timed_out) crc_failed(o);
        go_on = o == Outcome::done;
        if (!go_on) break;
    }
    kind.crc_end();
    if (cancelled) {
        out_end_line("Checksum calculation canceled by user.");
        if (cli_mode()) halt_run(exit_checksum_block_error);
        return false;
    }
    if (!go_on) return false;
    shell::set_device_checksum_text("$" + crc_hex(crc));
    return true;
}

void verify_crc_command() {
    out_end_partial();
    // Both checks come before begin_routine, so they never touch target RAM; a missing object file
    // switches the current command to CMD_SS.
    if (!eng.object_file_selected) {
        out_line(std::string("Error - S record file is not selected.") + BEL);
        current_command() = CMD_SS;
        if (cli_mode()) halt_run(exit_no_object_file);
        return;
    }
    if (!eng.sort_enabled) {
        out_line("Sorting must be enabled to verify checksum.");
        eng.command_error = true;
        if (cli_mode()) halt_run(exit_checksum_needs_sorting);
        return;
    }
    AlgorithmKind& kind = algorithm_kind();
    RoutineGuard guard(kind);
    if (!begin_routine(guard)) return;
    name_restored_object_file();
    out_end_partial();
    out("Verifying object file " + crc_name() + " to device ranges ... ");
    if (!object_image_load(eng.object_file_name)) {
        kind.crc_end();
        out_error("Error while loading S-record file.");
        eng.command_error = true;
        if (cli_mode()) halt_run(exit_no_object_file);
        return;
    }
    std::uint16_t cumulative = 0;
    const std::vector<CrcBlock> blocks = object_image_crc_blocks(cumulative);
    bool cancelled = false;
    for (const CrcBlock& b : blocks) {
        std::uint16_t device = 0;
        // Each block is computed from 0 to match host_crc, which also starts at 0 per block; the
        // block line is printed only when no key is pending.
        Outcome o = device_crc(kind, b, 0, device,
                               "   block " + shell::HexL(b.first) + "-" + shell::HexL(b.last) + " ... ");
        cancelled = o == Outcome::cancelled;
        if (cancelled) break;
        if (o != Outcome::done) {
            kind.crc_end();
            crc_failed(o);
            return;
        }
        // The first mismatching block ends the command after the routine is ended, printing both
        // values.
        if (device != b.host_crc) {
            out_end_line(crc_name() + " Error in block. (File = $" + crc_hex(b.host_crc) + ", Device = $" +
                         crc_hex(device) + ")");
            eng.command_error = true;
            kind.crc_end();
            if (cli_mode()) halt_run(exit_checksum_block_error);
            return;
        }
        out_end_line("Ok.");
    }
    // An empty block list skips the loop, so no valid data is reported only here, after it.
    if (blocks.empty()) {
        kind.crc_end();
        no_valid_data();
        return;
    }
    kind.crc_end();
    if (cancelled) {
        out_end_line("Verify Checksum Canceled by user.");
        if (cli_mode()) halt_run(exit_checksum_block_error);
        return;
    }
    // The cumulative value is the file's CRC over all compared bytes in image order, not a chain
    // of device results.
    out_line("   Checksum Verification Successful. (Cumulative " + crc_name() + "=$" + crc_hex(cumulative) +
             ")");
}

void show_device_crc() {
    out_end_partial();
    out("Calculating Device " + crc_name() + " ... ");
    std::uint16_t crc = 0;
    if (compute_device_crc(crc)) {
        out_end_line(crc_name() + "=$" + crc_hex(crc));
        return;
    }
    out_end_line("Error calculating " + crc_name() + "!");
    if (cli_mode()) halt_run(exit_checksum_load_error);
}

void compare_device_crc() {
    std::uint32_t value = 0;
    if (cli_mode()) {
        // In CLI mode the value comes from the script; a non-hex value or one above $FFFF halts
        // with exit_bad_parameter.
        if (!script_hex(value) || !crc_value_taken(value)) {
            out_error(crc_name() + " value must be hexadecimal, at most $FFFF.");
            halt_run(exit_bad_parameter);
        }
    } else {
        // Interactively the prompt repeats until the value is at most $FFFF; a false from
        // prompt_hex ends VV without computing.
        for (;;) {
            if (!prompt_hex(crc_name() + " value to compare to?", value)) return;
            if (crc_value_taken(value)) break;
            out_error(crc_name() + " value must be hexadecimal, at most $FFFF.");
        }
    }
    out_end_partial();
    out("Comparing Device " + crc_name() + " to $" + crc_hex(static_cast<std::uint16_t>(value)) + "... ");
    std::uint16_t crc = 0;
    if (!compute_device_crc(crc)) {
        out_end_line("Error calculating " + crc_name() + "!");
        if (cli_mode()) halt_run(exit_checksum_load_error);
        return;
    }
    // value is at most 0xFFFF here, so comparing it with the 16-bit crc is exact.
    if (crc != value) {
        out_end_line("Error! " + crc_name() + " does not match. (Device " + crc_name() + " = $" +
                     crc_hex(crc) + ")");
        eng.command_error = true;
        if (cli_mode()) halt_run(exit_checksum_mismatch);
        return;
    }
    out_end_line("Success! (Device " + crc_name() + " = $" + crc_hex(crc) + ")");
}

void choose_module_and_show_crc() {
    // SC follows only when an algorithm is loaded, SC is enabled and the connection settings ask
    // for it.
    PICK_SETUP_FILE();
    if (eng.algorithm_loaded && command_enabled(CMD_SC) &&
        targetlink::connection_settings().prog_auto_show_module_CRC_on_choose_module)
        show_device_crc();
}

void init_prog_crc() {
    // Resetting drops any record of saved RAM, so a later restore does nothing.
    crcstate = CrcState{};
}
void shutdown_prog_crc() {
    crcstate = CrcState{};
}

} // namespace engine
