#pragma once
// EM's look at the script ahead (chalbrook): the programming runs up to the next erase or the end of the
// script, and the bytes each of them places in the blocking units that the preserved data shares. EM
// writes each such unit once, with the preserved data and all of those bytes; each run then leaves out
// the units EM wrote, after checking that its bytes for them are the ones EM wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/prog_block.h"

namespace engine {

// A run EM wrote bytes for: its script line and its bytes in the units, in address order, each address
// once.
struct ForeseenRun {
    std::size_t line = 0;
    std::vector<OfferedByte> bytes;
};

struct Foresight {
    std::vector<ForeseenRun> runs;
    // Not empty: a later command writes into one of the units with bytes that cannot be known before the
    // erase (the line to write; EM erases nothing).
    std::string refusal;
    // Every run's bytes in the units, in address order.
    std::vector<OfferedByte> all_bytes() const;
};

// `units`: object addresses of the units EM writes with the preserved data; EM erases `erase_length`
// bytes from target address `erase_start`. Each later line is judged by the routines its command runs,
// with the settings of the algorithm chosen then: where its bytes land, whether its words and files pass
// its checks, and whether it fails before it writes (a check of the flash as the script has it there:
// EM's erase, the preserved data and the runs before it). A line that will end the script ends the look,
// and no run after it is written by EM; after a line whose end cannot be known (the algorithm's own
// command, a check of flash code ran over) EM writes no run either. A line that will be refused because
// of what EM writes, or could not write, refuses EM before the erase; so does a check or read of the
// flash that would find a later run's bytes EM wrote. Nothing is written to the status window.
Foresight foresee_programming_runs(const std::vector<ObjectSpan>& units, std::uint32_t erase_start,
                                   std::uint32_t erase_length);

} // namespace engine
