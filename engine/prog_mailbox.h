#pragma once
// The mailbox of a running algorithm: one or two slots in target RAM through which the host posts
// commands while the algorithm runs, the capability list, and the page-select hooks that every target
// read goes through.
//
// Slot layout (base B, data buffer size S, all in target RAM):
//   B .. B+S-1     data buffer; a data transfer ends at B + S
//   B+S+0x00..0x0F parameters 1..4 (host byte order: least significant byte first)
//   B+S+0x10       command / status field; its first byte is the status byte
//   B+S+0x14..0x1F parameters 5..7 on the way in, results 1..3 on the way out
//   B+S+0x20..0x3F rest of the 64-byte command block
// A slot is free when its status byte is 0x00 (success) or 0xFF (error).

#include <array>
#include <cstdint>
#include <vector>

#include "engine/prog_target.h"

namespace engine {

inline constexpr std::uint32_t kCommandBlockSize = 64;
// Largest data buffer the host accepts from an algorithm (the staging buffer and the program blocks).
inline constexpr std::uint32_t kMaxMailboxSize = 0x8000;

// Command codes of a running algorithm.
enum MailboxCode : std::uint32_t {
    MB_ENABLE = 1,
    MB_SYNC = 2,
    MB_LAST_RESULT = 3,
    MB_BLANK_BYTES = 5,
    MB_BLANK_WORDS = 6,
    MB_ERASE_MODULE = 9,
    MB_PROGRAM_BYTES = 10,
    MB_PROGRAM_WORDS = 11,
    MB_TIMING = 14,
    MB_PREPARE_READ = 16,
    MB_CRC = 50,
};

// Sync test patterns and the proof value the algorithms answer with (result 1 of code 2).
inline constexpr std::uint32_t kSyncPattern1 = 0x5AA5C33Cu;
inline constexpr std::uint32_t kSyncPattern2 = 0x0FF01EE1u;
// The algorithms answer with the two patterns combined by exclusive or.
inline constexpr std::uint32_t kSyncProof = kSyncPattern1 ^ kSyncPattern2;

struct RunningHeader {
    std::uint16_t first_word = 0;
    std::uint16_t second_word = 0;
    std::uint32_t entry_address = 0;
    std::uint32_t slot2_base = 0;
    std::uint32_t slot2_size = 0;
    std::uint8_t capability_count = 0;
    std::uint32_t capability_list_address = 0;
    bool code2 = false, code3 = false, code5 = false, code6 = false, code9 = false, code10 = false,
         code11 = false, code14 = false, code16 = false, code50 = false;
};

struct MailboxState {
    RunningHeader running_header;
    std::vector<std::uint8_t> mailbox_work_buffer; // S + 64 bytes
    std::array<std::uint8_t, kCommandBlockSize> command_block{};
    std::uint32_t progress_address = 0;
    // Page-select memo (both kinds): valid while the link's target-halted flag is set, which every GO
    // and connect clears; a running algorithm's other commands clear it too.
    std::uint32_t last_selected_page = 0xFFFFFFFF;
    bool last_page_is_module_end = false;
    // The status byte read last, and its slot: the wait that saw a slot complete leaves it here, so a
    // block write needs no second read (every read is a pod exchange while the algorithm runs).
    std::uint32_t last_status_slot = 0;
    std::uint8_t last_status = 0;
    // Slots seen free since the host last posted to them: only the host posts, so they stay free and
    // the next post needs no status read.
    std::array<std::uint32_t, 2> known_free{};
    // Plain posts whose pick-up the host has not seen yet: their code's first byte, 0x00, sits in the
    // status byte until the algorithm takes them, so a 0x00 read then means "not taken yet", not "done".
    struct PendingPickUp {
        std::uint32_t slot = 0;
        std::uint32_t code = 0; // the field as posted: 00 00 00 code
        // The enable: the algorithm answers in the results, which the post wrote as zeros, so an answer
        // shows the pick-up as well.
        bool answers = false;
    };
    std::array<PendingPickUp, 2> pending_pickup{};
    // Reads may stop the algorithm (AlgorithmStoppedForReads), a read has stopped it, and it did not stop
    // when asked (it is not asked again).
    bool stop_for_reads = false;
    bool stopped_for_read = false;
    bool stop_refused = false;
};
extern MailboxState mailbox;

void init_prog_mailbox();
void shutdown_prog_mailbox();

// B1, S and B2 of the loaded algorithm.
std::uint32_t mailbox_slot1();
std::uint32_t mailbox_size();
std::uint32_t mailbox_slot2();

// (Re)allocates the staging buffer for the current S; false when S does not fit the host's room.
bool allocate_mailbox_work_buffer();
void free_mailbox_work_buffer();

// A free slot, slot 1 first; never `in_flight` (a block whose result is still to be read).
std::uint32_t select_mailbox_slot(std::uint32_t in_flight = 0);
// The status byte that the last poll of this slot read; -1 when the last poll was of another slot.
int last_status_byte(std::uint32_t slot);
// Status byte of the slot and its three results; -1 when the read failed.
int read_mailbox_status(std::uint32_t slot, std::uint32_t& r1, std::uint32_t& r2, std::uint32_t& r3);
std::uint32_t EXECUTE_RUNNING_ALGORITHM_COMMAND(std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
                                                std::uint32_t p4, std::uint32_t p5, std::uint32_t p6,
                                                std::uint32_t p7, std::uint32_t code);
// Posts data (count <= S) and its command block with one block write; slot base or 0. `in_flight`:
// the slot of a block posted before whose status has not been read yet; it is not reused.
std::uint32_t execute_running_algorithm_command_with_data(const std::uint8_t* data,
                                                          std::uint32_t object_address, std::uint32_t count,
                                                          std::uint32_t code, bool quiet,
                                                          std::uint32_t in_flight = 0);
bool TEST_FOR_COMPLETE(std::uint32_t slot);
// done, timed_out, or cancelled (a key was waiting: " Canceling ... " and up to 2 s more polling).
WaitResult WAIT_FOR_COMMAND_COMPLETE_OR_KEY_DELAY_WITH_TIMEOUT(std::uint32_t slot, std::uint64_t timeout_us);
// Posts a command, waits running_timeout_us and reads the used slot's status and results; without
// `results`, the status byte the wait saw is taken and the results are left unread.
struct MailboxReply {
    WaitResult wait = WaitResult::timed_out;
    std::uint32_t slot = 0;
    int status = -1; // -1: nothing read
    std::uint32_t r1 = 0, r2 = 0, r3 = 0;
    bool ok() const { return wait == WaitResult::done && status >= 0 && status != 0xFF; }
    // Nothing came back: no slot was free, the wait timed out, or the status could not be read.
    bool no_answer() const { return wait != WaitResult::cancelled && status < 0; }
};
MailboxReply run_mailbox_command(std::uint32_t code, std::uint32_t p1 = 0, std::uint32_t p2 = 0,
                                 std::uint32_t p3 = 0, std::uint32_t p4 = 0, bool results = true);
void check_last_command();
// A page select that the algorithm ended with 0xFF: "Error reported from part.", the state reset, and in
// chalbrook exit 31.
void page_select_failed();
// The link check: true when the algorithm proves it runs. Its wait sees the stops every wait sees: a key
// ends it with "Canceled by user." (and chalbrook's run with 1), the link not judged (true); a request
// to end ends the run.
bool sync_running_algorithm();
// The commands a running algorithm lets run, by the codes of its capability list and its directives (its
// header notes the codes); the menu is left as it is.
void set_commands_of_running_algorithm(const std::vector<std::uint8_t>& capabilities);
// The enable step's reading of the capability list: the commands set, the menu built, the module loaded.
void PROCESS_COMMAND_LIST();
void show_progress_address(bool quiet);

std::uint32_t lookup_memory_range(std::uint32_t target_address);
bool add_memory_range(std::uint32_t mask, std::uint32_t start, std::uint32_t end);

// Longest wait for a table-function routine, in ms: the algorithm's time-out (RUNNING_TIMEOUT_IN_SEC=),
// as for a running algorithm's commands, so that an unattended run always ends. An algorithm whose
// erase takes minutes says so in its time-out.
std::uint32_t table_routine_timeout_ms();

void prepare_target_read(std::uint32_t address);
void finish_target_read();

// The pod reads target memory by block only while the target is halted; while a running algorithm runs
// every word is an exchange of its own. While one of these lives, a read bracket (prepare_target_read ..
// finish_target_read) stops the algorithm once its page is selected, provided it has no command in hand;
// it stays stopped, so the next reads of the page cost no second stop, until the host next posts to it or
// the command ends (resume_algorithm_stopped_for_reads), and then runs on where it stopped, its page
// still selected. An algorithm that does not stop is read word by word. Worth it from
// kStopAlgorithmForReadBytes bytes: the stop and the start cost about six exchanges, the words one per
// two bytes.
inline constexpr std::uint64_t kStopAlgorithmForReadBytes = 32;
class AlgorithmStoppedForReads {
public:
    explicit AlgorithmStoppedForReads(bool on);
    ~AlgorithmStoppedForReads();
    AlgorithmStoppedForReads(const AlgorithmStoppedForReads&) = delete;
    AlgorithmStoppedForReads& operator=(const AlgorithmStoppedForReads&) = delete;

private:
    bool was_;
};
// Starts the algorithm that reads stopped, if any (every post does it first).
void resume_algorithm_stopped_for_reads();

// The message and halt of a mailbox time-out in the command-line build ("Error! Last command failed.").
void report_last_command_failed();

} // namespace engine
