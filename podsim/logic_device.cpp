/*
 * Simulates the logic device that the FX pod firmware drives through operation lists.
 * logic_execute takes a 07 9F or 07 AF command, unscrambles the AF form with the pod's key tables,
 * checks the count and feeds each five-byte operation (a code and four operand bytes) to execute.
 * execute is a small state machine: a lead arms instruction loading, a loaded instruction waits
 * until a state operation whose operand[3] is not 2 carries it out, and a state operation with 2
 * opens data shifting for address and data words. Misuse is reported through violation and does
 * not stop the list.
 */
#include "podsim/logic_device.h"

#include "podsim/bootloader.h"
#include "podsim/sim_internal.h"

#include <algorithm>

namespace podsim {

namespace detail {

// State carried from one list to the next; it hangs on the Pod as a shared_ptr made by
// make_fx_logic_pod.
struct LogicDevice {
    LogicDeviceView view;
    // One mask per main-array word, zero by default; programming ORs it into the word, so its bits
    // stay at 1.
    std::vector<std::uint16_t> stuck = std::vector<std::uint16_t>(kLogicMainWords, 0);
    bool expect_instruction = false; // after the instruction-register lead
    bool shifting_data = false;      // after the data-register lead
    std::uint16_t pending = 0;       // instruction loaded, carried out at the next update
    bool has_pending = false;
    // The last instruction carried out. It starts as I_BYPASS, so a data word sent before any
    // instruction is a violation.
    std::uint16_t instruction = 0x3FF;
    // Array address set by OP_ADDRESS; A_SECONDARY picks the secondary array, and any other value
    // picks the main array.
    std::uint8_t selected = 0;
    // Next word to program in each array; only erase resets these counters.
    std::size_t program_at[2] = {0, 0}; // main, secondary
    // A single read position for both arrays, reset to 0 by I_READ.
    std::size_t read_at = 0;
};

} // namespace detail

using namespace detail;

namespace {

constexpr std::uint8_t POD_EXT = 0x07, LOGIC_PLAIN = 0x9F, LOGIC_SCRAMBLED = 0xAF;
constexpr std::uint8_t OP_RESET = 0x09, OP_IR_LEAD = 0x05, OP_INSTRUCTION = 0x0A, OP_STATE = 0x04,
                       OP_ADDRESS = 0x0E, OP_DATA = 0x10;
constexpr std::uint16_t I_ENABLE = 0x2CC, I_SELECT = 0x203, I_ERASE = 0x2F2, I_PROGRAM = 0x2F4,
                        I_READ = 0x205, I_DISABLE = 0x201, I_BYPASS = 0x3FF;
constexpr std::uint8_t A_MAIN = 0x00, A_SECONDARY = 0x01, A_ALL = 0x21;
// Header of a scrambled list command: 07, sub-command, four bytes of the random value.
constexpr std::size_t kScrambledAt = 6;

// Only A_SECONDARY maps to the secondary array; A_ALL and unknown addresses give the main array.
std::vector<std::uint16_t>& array_of(LogicDevice& d, std::uint8_t address) {
    return address == A_SECONDARY ? d.view.secondary : d.view.main;
}

// Erasing the main array also erases the configuration words. An address other than A_MAIN,
// A_SECONDARY or A_ALL erases nothing.
void erase(LogicDevice& d, std::uint8_t address) {
    if (address == A_MAIN || address == A_ALL) {
        std::fill(d.view.main.begin(), d.view.main.end(), std::uint16_t(0xFFFF));
        std::fill(d.view.configuration.begin(), d.view.configuration.end(), std::uint16_t(0xFFFF));
        d.program_at[0] = 0;
    }
    if (address == A_SECONDARY || address == A_ALL) {
        std::fill(d.view.secondary.begin(), d.view.secondary.end(), std::uint16_t(0xFFFF));
        d.program_at[1] = 0;
    }
}

void carry_out(Pod& p, LogicDevice& d, std::uint16_t instruction) {
    // The instruction becomes current before the switch, so an unknown one still replaces the last
    // instruction. Later data words then fail as neither program nor read.
    d.instruction = instruction;
    switch (instruction) {
    case I_ENABLE:
        d.view.programming_enabled = true;
        return;
    case I_DISABLE:
        d.view.programming_enabled = false;
        return;
    case I_ERASE:
        if (!d.view.programming_enabled)
            violation(p, "logic device erase while programming is disabled");
        else
            erase(d, d.selected);
        return;
    case I_READ:
        d.read_at = 0;
        return;
    case I_SELECT:
    case I_PROGRAM:
    case I_BYPASS:
        return;
    default:
        violation(p, "logic device instruction unknown: " + std::to_string(instruction));
    }
}

// Programming ANDs each word in, so it can only clear bits. In the main array the stuck mask
// protects its bits: word 0x0000 with mask 0x0003 on an erased 0xFFFF leaves 0x0003. Past the main
// array's end the counter runs on into the configuration words, so at = kLogicMainWords + 2 writes
// configuration[2]. The secondary array has no such overflow, and the counter does not advance on
// a violation.
void program_word(Pod& p, LogicDevice& d, std::uint16_t word) {
    if (!d.view.programming_enabled) {
        violation(p, "logic device program while programming is disabled");
        return;
    }
    const bool main = d.selected != A_SECONDARY;
    std::vector<std::uint16_t>& a = array_of(d, d.selected);
    std::size_t& at = d.program_at[main ? 0 : 1];
    if (at < a.size()) {
        a[at] &= main ? std::uint16_t(word | d.stuck[at]) : word;
    } else if (main && at - a.size() < d.view.configuration.size()) {
        d.view.configuration[at - a.size()] &= word;
    } else {
        violation(p, "logic device word programmed past its array");
        return;
    }
    ++at;
}

// Reads only the selected array, never the configuration words. Past the end it answers 0xFFFF and
// does not advance.
std::uint16_t read_word(Pod& p, LogicDevice& d) {
    const std::vector<std::uint16_t>& a = array_of(d, d.selected);
    if (d.read_at >= a.size()) {
        violation(p, "logic device word read past its array");
        return 0xFFFF;
    }
    return a[d.read_at++];
}

// Carries out one operation; answers its reply word.
std::uint16_t execute(Pod& p, LogicDevice& d, std::uint8_t code, const std::uint8_t* operand) {
    switch (code) {
    case OP_RESET:
        d.expect_instruction = d.shifting_data = d.has_pending = false;
        return 0;
    case OP_IR_LEAD:
        d.expect_instruction = true;
        d.shifting_data = false;
        return 0;
    case OP_INSTRUCTION:
        if (!d.expect_instruction) violation(p, "logic device instruction without its lead");
        // The operand's first two bytes form the instruction, high byte first: 02 F4 gives 0x2F4.
        d.pending = std::uint16_t(operand[0] << 8 | operand[1]);
        d.has_pending = true;
        return 0;
    case OP_STATE:
        // Only this operation carries out a pending instruction. An instruction followed directly
        // by a data word therefore still runs under the previous instruction.
        if (operand[3] == 0x02) {
            d.shifting_data = true;
        } else {
            if (d.has_pending) carry_out(p, d, d.pending);
            d.has_pending = d.expect_instruction = d.shifting_data = false;
        }
        return 0;
    case OP_ADDRESS:
        if (!d.shifting_data || d.instruction != I_SELECT) violation(p, "logic device address out of place");
        // Only operand[1] is taken as the address, and it is applied even after a violation.
        d.selected = operand[1];
        return 0;
    case OP_DATA: {
        if (!d.shifting_data) violation(p, "logic device data word out of place");
        const std::uint16_t word = std::uint16_t(operand[0] << 8 | operand[1]);
        if (d.instruction == I_PROGRAM)
            program_word(p, d, word);
        else if (d.instruction == I_READ)
            return read_word(p, d);
        else
            violation(p, "logic device data word without program or read");
        return 0;
    }
    default:
        violation(p, "logic device operation unknown: " + std::to_string(code));
        return 0;
    }
}

// Makes the device on first use, so the view and stuck-bit calls work on a pod that was never
// given one.
LogicDevice& device(int pod) {
    Pod& p = pod_at(pod);
    if (!p.logic) make_fx_logic_pod(pod);
    return *p.logic;
}

} // namespace

bool detail::logic_execute(Pod& p, const std::vector<std::uint8_t>& b, std::vector<std::uint8_t>& out) {
    // False means the command is not a logic-device list, so the caller can try other handlers.
    // True means it was consumed, even on a violation that appends nothing.
    if (b.size() < 2 || b[0] != POD_EXT || (b[1] != LOGIC_PLAIN && b[1] != LOGIC_SCRAMBLED)) return false;
    LogicDevice& d = *p.logic;
    const bool scrambled = b[1] == LOGIC_SCRAMBLED;
    // A scrambled header is 07, the sub-command and four random bytes; of the random bytes, only
    // b[4] keys the scrambling.
    const std::size_t from = scrambled ? kScrambledAt : 2;
    if (b.size() < from + 2) {
        violation(p, "logic device list without its count: " + hex(b));
        return true;
    }
    const std::uint8_t rb = scrambled ? b[4] : 0;
    std::vector<std::uint8_t> list(b.begin() + std::ptrdiff_t(from), b.end());
    if (scrambled) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            // Undoes the scrambling per byte: it subtracts the key byte at (rb + i) mod 256, XORs
            // with rb and maps through the inverse table.
            const std::uint8_t v = std::uint8_t(list[i] - kPodKey[(rb + i) & 0xFF]);
            list[i] = kPodInverse[std::uint8_t(v ^ rb)];
        }
    }
    // The count is big-endian and each operation takes five bytes; a count of 3 needs a list of
    // exactly 17 bytes.
    const std::size_t count = std::size_t(list[0] << 8 | list[1]);
    if (list.size() != 2 + 5 * count) {
        violation(p, "logic device list whose count does not match its length: " + hex(b));
        return true;
    }
    // Counts only lists that passed the length check.
    d.view.commands += 1;
    std::vector<std::uint8_t> reply;
    for (std::size_t i = 0; i < count; ++i) {
        // Two reply bytes per operation, high byte first; operations with no value answer 0.
        const std::uint16_t w = execute(p, d, list[2 + 5 * i], &list[3 + 5 * i]);
        reply.push_back(std::uint8_t(w >> 8));
        reply.push_back(std::uint8_t(w));
    }
    if (scrambled) {
        // The reply is scrambled the reverse way, keyed by the same rb, with its positions counted
        // from 0.
        for (std::size_t i = 0; i < reply.size(); ++i)
            reply[i] = std::uint8_t(std::uint8_t(kPodSubstitution[reply[i]] ^ rb) + kPodKey[(rb + i) & 0xFF]);
    }
    out.insert(out.end(), reply.begin(), reply.end());
    return true;
}

// Replaces any existing device, so contents, stuck masks, counters and the list count all start
// over.
void make_fx_logic_pod(int pod) {
    Pod& p = pod_at(pod);
    p.logic = std::make_shared<LogicDevice>();
    p.logic->view.main.assign(kLogicMainWords, 0xFFFF);
    p.logic->view.secondary.assign(kLogicSecondaryWords, 0xFFFF);
    p.logic->view.configuration.assign(kLogicConfigurationWords, 0xFFFF);
}

LogicDeviceView logic_device(int pod) {
    // Returns a copy of the view, not a live reference.
    return device(pod).view;
}

void set_logic_stuck_bits(int pod, std::size_t main_word, std::uint16_t mask) {
    // at() throws std::out_of_range when main_word is not below kLogicMainWords.
    device(pod).stuck.at(main_word) = mask;
}

} // namespace podsim
