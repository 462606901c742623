// The object-record store as a test sees it: the records in walk order and the memory image they make.
#pragma once

#include "objfiles/object_records.h"

#include <cstdint>
#include <map>
#include <ostream>
#include <vector>

namespace testsupport {

struct Record {
    std::uint32_t address;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Record&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{0x" << std::hex << r.address << std::dec << ", " << r.bytes.size() << " bytes}";
}

// The store's records in walk order.
inline std::vector<Record> walk_records() {
    std::vector<Record> out;
    objfiles::rewind_object_records();
    std::uint32_t address = 0;
    std::uint16_t length = 0;
    std::uint8_t data[256];
    while (objfiles::next_object_record(address, length, data))
        out.push_back(Record{address, std::vector<std::uint8_t>(data, data + length)});
    return out;
}

// Address -> byte of every stored record (later records win, as programming would).
inline std::map<std::uint32_t, std::uint8_t> memory_image() {
    std::map<std::uint32_t, std::uint8_t> image;
    for (const Record& r : walk_records())
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            image[r.address + static_cast<std::uint32_t>(i)] = r.bytes[i];
    return image;
}

} // namespace testsupport
