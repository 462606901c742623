#pragma once
// Data placement and block programming: bytes offered with their object addresses are gathered into
// blocks that follow the algorithm's blocking and boundary rules (holes filled with the target's own
// bytes), cut to the algorithm's buffer, and written through the running algorithm's mailbox (with two
// slots as double buffers) or through its table functions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/prog_target.h"

namespace engine {

struct TestValueRow;

inline constexpr std::uint32_t kProgramBufferSize = 40000;
inline constexpr std::uint32_t kFlushLimit = 8192;

struct ProgramBlock {
    std::vector<std::uint8_t> data;
    std::uint32_t address = 0; // object address
    bool pad_only = false;     // only the flash's own bytes (a piece of a unit larger than the buffer)
};

// A byte of the open block: the run's own, or the flash's own (a pad, filling a hole or a unit), which is
// read by block when the block is closed, or was read already (a hole's byte that the TEST_VALUE= rows
// see as it is placed).
enum class BufferedByte : std::uint8_t { run, pad, pad_read };

// A byte a run offered for placement; preserved: EM's saved data that the run carries.
struct OfferedByte {
    std::uint32_t address = 0;
    std::uint8_t byte = 0;
    bool preserved = false;
};

struct ProgramBufferState {
    std::vector<std::uint8_t> program_buffer;      // kProgramBufferSize bytes; position 1 is index 0
    std::vector<BufferedByte> program_buffer_kind; // per byte: the run's, or the flash's own (a pad)
    std::uint32_t program_buffer_count = 0;
    std::uint32_t program_address = 0;
    std::uint32_t program_next_address = 0xFFFFFFFF;
    std::uint32_t program_block_start = 0;
    std::uint32_t program_block_count = 0;
    std::uint32_t program_range_low = 0;
    std::uint32_t program_range_high = 0xFFFFFFFF;
    bool preserve_override = false;
    bool restoring = false; // the blocks are EM's restore of the preserved data
    // The last run was refused before it wrote anything: it met flash programmed since its erase.
    bool refused = false;
    std::string refusal; // its line
    std::vector<ProgramBlock> program_block_list;
    // The run's bytes left out as written by EM with the preserved data (the run checks them before it
    // writes).
    std::vector<OfferedByte> left_out;
    // Counters of the last run (tests and the benchmark read them).
    std::uint32_t blocks_written = 0;
    // Blocks whose program command was begun (the write that posts it, or the program routine's start).
    std::uint32_t blocks_started = 0;
    // The link's count of target changes as the first of them was begun (block_write_may_have_begun).
    std::optional<std::uint64_t> first_begun_at;
};
extern ProgramBufferState progbuf;

void init_prog_block();
void shutdown_prog_block();

// Target address of an object address.
std::uint32_t target_of(std::uint32_t object_address);
// In the module (ADDR_RANGE= rows, or base .. base + size - 1).
bool object_in_module(std::uint32_t object_address);
// Last object address of the module, base + size - 1 (64-bit: it can pass 32 bits).
std::uint64_t module_last_object();
// base <= address <= base + size - 1, whatever the ADDR_RANGE= rows say.
bool object_in_module_span(std::uint32_t object_address);

// The target's bytes of `runs` (offsets from target_address inside a block of `length` bytes) into
// out[offset ...], by block, with the algorithm's buffering setting; the bytes between the runs are left
// as they are.
void read_target_runs(std::uint32_t target_address, std::uint32_t length,
                      const std::vector<targetlink::SpanRun>& runs, std::uint8_t* out);

// Object addresses of the first and the last byte of the blocking unit that holds object address a.
struct ObjectSpan {
    std::int64_t first = 0, last = 0;
};
ObjectSpan blocking_unit_of(std::uint32_t object_address);

void reset_program_buffer();
// Whether place_program_byte places a byte at object address a of a run over [low, high] (the range, the
// module, the preserved ranges unless they are overridden) rather than passing over it.
bool placement_takes(std::uint32_t a, std::uint32_t low, std::uint32_t high, bool preserve_override);
void place_program_byte(std::uint8_t b);
void flush_program_buffer();
void add_program_block(const std::uint8_t* data, std::uint32_t object_address, std::uint32_t length);
void free_program_blocks();
// Every block is noted in the record of programmed flash just before it is sent to the algorithm.
void note_block_sent(const ProgramBlock& b);
// A block's program command is about to go out: the write that posts it, or the program routine's GO.
void note_block_write_begun();
// Whether the flash may hold a block of the run: a program command went out, confirmed or not. One
// begun but lost with the link before the link sent anything of it (a status read ahead of the write)
// has not.
bool block_write_may_have_begun();
void do_programming_of_buffered_data(bool quiet);
void start_block_write(bool first, bool quiet);
void finish_block_write();
// False when the routine did not come back (its time-out is reported, the programmer state reset).
bool call_table_function_a();
bool call_table_function_b();
// Pacing of block transfers for OSBDM/OSJTAG boards (both algorithm kinds call it after each block).
void throttle_block_transfer(std::uint32_t bytes, std::int32_t total_object_bytes, std::size_t blocks);
bool check_test_values(std::uint32_t target_address, std::uint8_t b);
// The TEST_VALUE= row asks about byte b at the target address.
bool test_value_asks(const TestValueRow& row, std::uint32_t target_address, std::uint8_t b);
// Run address of the program function (entry 11, else 10), brought into target RAM.
std::uint32_t load_program_function();

// Places one byte as the run offered it; EM's saved bytes pass the range and preserve checks.
void place_offered(const OfferedByte& o);
// The bytes offered in address order, each address once: a preserved byte over the file's byte at its
// address, the same byte given twice once. False (refused, named, command_error set) when the file gives
// different bytes for one address.
bool each_address_once(std::vector<OfferedByte>& offered);
// Closed blocks that meet are placed again as one from the bytes offered; false when the bytes give
// one address different data (refused, named, command_error set).
bool merge_meeting_blocks(std::vector<OfferedByte>& offered);

// Places the chosen object file's records (engine/record_source.h) and programs them.
void process_object_file_data();
void program_module(std::uint32_t start, std::uint32_t end);
void program_range();

// Runs an algorithm routine through the table-function convention and waits for background mode
// (time-out running_timeout_us, ESC cancels). regs.pc is the entry (overlay step included here).
WaitResult run_table_routine(std::uint32_t entry, ProgCpuRegs& regs, bool show_overlay);
// After a cancel a table routine goes on for the grace a running algorithm's command gets, the key left
// waiting for the command (" Canceling ... "): done when it reached background mode meanwhile.
WaitResult wait_out_cancel_grace(ProgTarget& t);

} // namespace engine
