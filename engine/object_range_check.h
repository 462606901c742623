#pragma once
// The check, before PM and VM, that every record of the chosen object file lies in the module.

#include <cstdint>

namespace engine {

// Silent test: first..last (object addresses, both included) lie in one module range.
bool range_in_module(std::uint64_t first, std::uint64_t last);

class RecordSource;
// The record the source answered last lies where the range check lets it pass; false with the first run
// of its bytes that lands outside the module in first..last.
bool record_in_module(const RecordSource& source, std::uint32_t& first, std::uint64_t& last);

// With sorting on, walks the records of the loaded object image (addresses after MOVE_ADDRESSES=),
// whatever the file's format; with sorting off, reads the file's S-record and Intel HEX lines.
// True: go on programming.
bool check_srecord_ranges(std::uint32_t start, std::uint32_t end);

} // namespace engine
