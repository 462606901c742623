#pragma once
// The records of the chosen object file, one at a time: the one source that programming, verify and the
// range check before them read, whether sorting is on or off.
//  - Sorting on: the loaded object image (every format), each piece already moved by MOVE_ADDRESSES=.
//  - Sorting off: the file's S-record and Intel HEX lines in file order, read one at a time as they are
//    walked (no more of the file is held than a line) by the object-file readers' own line rules
//    (objfiles/readers/srec_line.h, ihex_line.h), so that both walks of a format read and refuse the same
//    lines; a line without data comes out as an empty record, and each byte is moved on its own (a line
//    may run over a row's edge).

#include <cstdint>
#include <memory>
#include <string>

#include "engine/image_walk.h"
#include "objfiles/readers/ihex_line.h"
#include "objfiles/readers/srec_line.h"
#include "platform/text_lines.h"

namespace engine {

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
    // Sorting off: why the line next() answered unreadable for was refused, as a status line that names
    // the file and the line; empty when the file itself could not be read.
    const std::string& refusal() const { return refusal_; }

private:
    enum class Kind { unknown, srecord, intel_hex }; // told by the file's first record
    Next refuse(std::string text);

    bool sorted_ = true;
    std::uint32_t address_ = 0;
    std::uint32_t length_ = 0;
    const std::uint8_t* data_ = nullptr;
    std::uint8_t image_[kImageRecordMax];
    std::unique_ptr<platform::TextFileReader> lines_;
    std::string line_;
    Kind kind_ = Kind::unknown;
    bool text_seen_ = false; // a text line stood before the first record
    objfiles::SRecordFileState srecord_state_;
    objfiles::SRecordLine srecord_;
    objfiles::IHexFileState intel_hex_state_;
    objfiles::IHexLine intel_hex_;
    platform::EndOfFileMark end_mark_;
    std::string refusal_;
};

} // namespace engine
