#pragma once
// The records of the chosen object file, one at a time: the one source that programming, verify and the
// range check before them read, whether sorting is on or off.
//  - Sorting on: the loaded object image (every format), each piece already moved by MOVE_ADDRESSES=.
//  - Sorting off: the file's S-record and Intel HEX lines in file order, read one at a time as they are
//    walked (no more of the file is held than a line) through the shared line parsers
//    (objfiles/readers/srec_line.h, ihex_line.h); a line without data comes out as an empty record, and
//    each byte is moved on its own (a line may run over a row's edge).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/image_walk.h"
#include "platform/text_lines.h"

namespace engine {

// A data record of an S-record or Intel HEX text line.
struct TextRecord {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> data;
};
enum class TextLine { no_data, data, bad };
// extended_base carries Intel HEX's extended address from line to line (0 at the start of a file).
TextLine read_text_object_line(std::string_view line, std::uint32_t& extended_base, TextRecord& record);

class RecordSource {
public:
    enum class Next { record, end, unreadable };

    // Loads the object image (sorting on) or reads the file's lines (sorting off); false when the file
    // cannot be loaded or read.
    bool open(bool sorted);
    Next next();

    // The record next() answered.
    std::uint32_t address() const { return address_; } // object address of the first byte
    std::uint32_t length() const { return length_; }   // 0: a text line without data
    const std::uint8_t* data() const { return data_; }
    // The address of byte i with MOVE_ADDRESSES= applied.
    std::uint32_t byte_address(std::uint32_t i) const;

private:
    bool sorted_ = true;
    std::uint32_t address_ = 0;
    std::uint32_t length_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::uint8_t image_[kImageRecordMax];
    std::unique_ptr<platform::TextFileReader> lines_;
    std::string line_;
    std::uint32_t extended_base_ = 0;
    TextRecord text_;
};

} // namespace engine
