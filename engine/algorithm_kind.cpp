#include "engine/algorithm_kind.h"

#include <array>

#include "engine/engine_state.h"
#include "engine/prog_io.h"

namespace engine {

namespace {

constexpr int kOutcomes = 5;
using Row = std::array<OutcomeReport, kOutcomes>; // done, cancelled, timed_out, failed, link_lost

// Texts and exit codes of every ending, one row per operation.
const Row kErase = {{
    {"Module has been erased.", exit_success, false},
    {"Canceled by user.", exit_canceled, false},
    {"Error! Erase Module timed out!", exit_algorithm_timeout, true},
    {"Module could not be erased.\a", exit_erase_error, true},
    {"Module could not be erased.\a", exit_erase_error, true},
}};
// A blank check that fails names the byte or word itself.
const Row kBlankBytes = {{
    {"Erased.", exit_success, false},
    {"Canceled by user.", exit_canceled, false},
    {"Error! Blank Check timed out!", exit_algorithm_timeout, true},
    {nullptr, exit_byte_not_erased, false},
    {nullptr, exit_byte_not_erased, false},
}};
const Row kBlankWords = {{
    {"Erased.", exit_success, false},
    {"Canceled by user.", exit_canceled, false},
    {"Error! Blank Check timed out!", exit_algorithm_timeout, true},
    {nullptr, exit_word_not_erased, false},
    {nullptr, exit_word_not_erased, false},
}};
const Row kProgram = {{
    {"Programmed.", exit_success, false},
    {"Canceled by user.", exit_canceled, false},
    {"Error during programming.", exit_algorithm_timeout, false},
    {"Error during programming.", exit_programming_error, false},
    {"Error during programming.", exit_programming_error, false},
}};
// A read that did not come back has reported itself (and halted chalbrook) where it happened.
const Row kVerify = {{
    {"Verified.", exit_success, false},
    {" Verify canceled by user.", exit_verify_canceled, false},
    {nullptr, exit_success, false},
    {"Verify failed.", exit_verify_error, false},
    {nullptr, exit_success, false},
}};
const Row kUpload = {{
    {"Uploaded.", exit_success, false},
    {"Upload canceled by user.", exit_upload_canceled, false},
    {nullptr, exit_success, false},
    {nullptr, exit_upload_write_error, false},
    {nullptr, exit_success, false},
}};

// A failed block is reported by the command (SC and VV write their own line); a cancelled walk names
// itself.
const Row kCrc = {{
    {nullptr, exit_success, false},
    {nullptr, exit_checksum_block_error, false},
    {"Error! CRC Command Timed Out", exit_algorithm_timeout, true},
    {"Error calculating CRC-16!", exit_checksum_load_error, false},
    {"Error calculating CRC-16!", exit_checksum_load_error, false},
}};
// A user command whose wait ran out has reset the programmer state; the algorithm is not trusted.
const Row kUserCommand = {{
    {"Done.", exit_success, false},
    {"Canceled by user.", exit_canceled, false},
    {"Error! User Command Timed Out", exit_algorithm_timeout, true},
    {"Error reported from part.", exit_part_error, false},
    {"Error! User Command Timed Out", exit_algorithm_timeout, true},
}};
// A key waiting after the function ran counts as its failure.
const Row kUserFunction = {{
    {"Done.", exit_success, false},
    {"Error during .12P specified function.", exit_part_error, false},
    {"Error! User Command Timed Out", exit_algorithm_timeout, true},
    {"Error during .12P specified function.", exit_part_error, false},
    {"Error during .12P specified function.", exit_part_error, false},
}};

const Row& row_of(Operation op) {
    switch (op) {
    case Operation::erase:
        return kErase;
    case Operation::blank_check_bytes:
        return kBlankBytes;
    case Operation::blank_check_words:
        return kBlankWords;
    case Operation::program:
        return kProgram;
    case Operation::verify:
        return kVerify;
    case Operation::upload:
        return kUpload;
    case Operation::crc:
        return kCrc;
    case Operation::user_command:
        return kUserCommand;
    case Operation::user_function:
        return kUserFunction;
    }
    return kProgram;
}

} // namespace

const OutcomeReport& outcome_report(Operation op, Outcome outcome) {
    return row_of(op)[static_cast<std::size_t>(outcome)];
}

void write_outcome(Operation op, Outcome outcome) {
    const OutcomeReport& r = outcome_report(op, outcome);
    if (r.text == nullptr) return;
    if (r.own_line)
        out_error(r.text);
    else
        out(r.text);
}

void halt_on_outcome(Operation op, Outcome outcome) {
    const OutcomeReport& r = outcome_report(op, outcome);
    if (cli_mode() && r.code != exit_success) halt_run(r.code);
}

AlgorithmKind& algorithm_kind() {
    return algfile.algorithm_directives.running_algorithm ? mailbox_algorithm() : table_algorithm();
}

} // namespace engine
