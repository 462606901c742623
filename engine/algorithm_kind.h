#pragma once
// The two kinds of programming algorithm behind one interface: a running algorithm that the host serves
// through its mailbox, and table functions that the host starts one at a time. The commands (erase,
// blank check, program, verify, upload) walk their steps through this interface and end through one
// outcome table, which gives each ending its status text and chalbrook's exit code. A new command that
// runs algorithm routines adds an operation to the interface, one row per outcome to the table, and its
// code in each kind.

#include <cstdint>

#include "engine/runtime/exit_codes.h"

namespace engine {

// How one operation of the algorithm ended.
enum class Outcome { done, cancelled, timed_out, failed, link_lost };

// The commands that report through the outcome table.
enum class Operation {
    erase,
    blank_check_bytes,
    blank_check_words,
    program,
    verify,
    upload,
    crc,
    user_command,  // an algorithm-defined command of a running algorithm (the part reports its status)
    user_function, // an algorithm-defined command run as a table function (A and B report)
};

// Status text and exit code of one outcome; text nullptr: the command writes its own lines (a verify
// error names the byte), code exit_success: chalbrook goes on.
struct OutcomeReport {
    const char* text;
    ExitCode code;
    bool own_line; // the text starts on a line of its own (an empty status line first)
};
const OutcomeReport& outcome_report(Operation op, Outcome outcome);
// Writes the outcome's text (when it has one).
void write_outcome(Operation op, Outcome outcome);
// Ends chalbrook's run with the outcome's exit code; nothing in halbrook or for an outcome that goes on.
void halt_on_outcome(Operation op, Outcome outcome);

// One routine call on a region of the target: the table entry to run (table functions; the running
// algorithm has one command per operation), the target start address and the length in bytes.
struct RoutineCall {
    std::uint32_t entry = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    // An erase cannot be taken back: with this set, ESC does not stop the wait; the routine is waited
    // for until it ends or the time-out runs out, and `cancel_asked` tells the caller that ESC came.
    bool finish_after_cancel = false;
    bool cancel_asked = false;
    // Blank check: the first target address not blank (valid when the outcome is failed).
    std::uint32_t failing = 0;
};

// One CRC-16 block: object addresses [start, start + length), length at most 0xFFFF, chained from
// `value`; `result` holds the device's CRC when the outcome is done.
struct CrcCall {
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::uint16_t value = 0;
    std::uint16_t result = 0;
};

// One algorithm-defined command (slots 19..24): its three parameter values (0 for a parameter of type
// 0) and, for table functions, the entry of its function and which parameters have a type.
struct UserCall {
    int slot = 0;
    std::uint32_t values[3] = {0, 0, 0};
    bool typed[3] = {false, false, false};
    std::uint32_t entry = 0;
    bool reset_on_user = false;
    // Set when the command's result was not waited for: the algorithm is being loaded again.
    bool reloaded = false;
};

class AlgorithmKind {
public:
    virtual ~AlgorithmKind() = default;
    virtual bool running() const = 0;
    // The operation exists in this algorithm (its capability code or its table entry).
    virtual bool offers(Operation op, bool even_region) const = 0;
    // Steps around a group of routine calls: table functions switch the programming voltage (functions A
    // and B); a running algorithm switches its own. begin answers false when the step did not come back.
    virtual bool begin_routines() = 0;
    virtual void end_routines() = 0;
    virtual Outcome erase(RoutineCall& call) = 0;
    virtual Outcome blank_check(RoutineCall& call, bool words) = 0;
    // Writes every block of the program block list (progbuf), in order.
    virtual Outcome write_blocks(bool quiet) = 0;
    // The checksum commands: begin brings the means of computing into place (false: nothing can be
    // computed, the status line says why), end puts the target's RAM back; end may run more than once.
    virtual bool crc_begin() = 0;
    virtual Outcome crc_block(CrcCall& call) = 0;
    virtual void crc_end() = 0;

    virtual Outcome user_command(UserCall& call) = 0;
};

// The kind of the loaded algorithm (the running flag of the algorithm file decides). Callers keep the
// reference for the whole command: a time-out resets the programmer state, and with it the flag.
AlgorithmKind& algorithm_kind();
AlgorithmKind& mailbox_algorithm();
AlgorithmKind& table_algorithm();

} // namespace engine
