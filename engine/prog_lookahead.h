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

// `units`: object addresses of the units EM writes with the preserved data. Each run is judged with the
// checks it applies itself: a run that will not program ends the look (the script ends there), and none
// of its bytes are taken. Nothing is written to the status window.
Foresight foresee_programming_runs(const std::vector<ObjectSpan>& units);

} // namespace engine
