#include "engine/record_source.h"

#include "engine/engine_state.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/readers/ihex_line.h"
#include "objfiles/readers/srec_line.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

namespace engine {

namespace {
constexpr std::size_t kLineMax = 255; // object-file lines are read as short strings
}

TextLine read_text_object_line(std::string_view line, std::uint32_t& extended_base, TextRecord& record) {
    record.data.clear();
    // A record after blanks is read as the object-file readers read it: none is left out unseen.
    line.remove_prefix(platform::skip_script_blanks(line, 0));
    if (!line.empty() && (line[0] == 'S' || line[0] == 's')) {
        // The same checking decoder as the object-file reader: a record that the sorted path refuses
        // (a wrong checksum, a cut line) is refused here too.
        objfiles::SRecordLine rec;
        switch (objfiles::parse_srecord_line(line, rec)) {
        case objfiles::SRecordStatus::ok:
            break;
        case objfiles::SRecordStatus::not_a_record:
            return TextLine::no_data;
        default:
            return TextLine::bad;
        }
        if (rec.type < '1' || rec.type > '3') return TextLine::no_data;
        record.address = rec.address;
        record.data.assign(rec.data.begin(), rec.data.begin() + rec.data_count);
        return TextLine::data;
    }
    // Intel HEX: a line too short to be a record is passed over; the checksum is not compared here.
    if (line.size() > kLineMax) line = line.substr(0, kLineMax);
    if (line.size() < 11 || line[0] != ':') return TextLine::no_data;
    objfiles::IHexLine rec;
    if (objfiles::parse_ihex_text(line, rec) != objfiles::IHexStatus::ok) return TextLine::bad;
    if (rec.type == 0) {
        record.address = rec.offset + extended_base;
        record.data.assign(rec.data.begin(), rec.data.begin() + rec.count);
        return TextLine::data;
    }
    if ((rec.type == 2 || rec.type == 4) && rec.count == 2 && rec.offset == 0) {
        const std::uint32_t v = (std::uint32_t{rec.data[0]} << 8) | rec.data[1];
        extended_base = rec.type == 2 ? v * 16 : v * 65536;
    }
    return TextLine::no_data;
}

bool RecordSource::open(bool sorted) {
    sorted_ = sorted;
    extended_base_ = 0;
    lines_.reset();
    if (sorted) {
        if (!object_image_load(eng.object_file_name)) return false;
        object_image_rewind();
        return true;
    }
    if (!objfiles::object_file_readable_or_reported(eng.object_file_name)) return false;
    lines_ = std::make_unique<platform::TextFileReader>();
    return lines_->open(eng.object_file_name);
}

RecordSource::Next RecordSource::next() {
    if (sorted_) {
        std::uint16_t n = 0;
        if (!object_image_next_record(address_, n, image_)) return Next::end;
        length_ = n;
        data_ = image_;
        return Next::record;
    }
    if (!lines_ || !lines_->next(line_, kLineMax))
        return lines_ && lines_->failed() ? Next::unreadable : Next::end;
    const TextLine kind = read_text_object_line(line_, extended_base_, text_);
    if (kind == TextLine::bad) return Next::unreadable;
    address_ = text_.address;
    length_ = kind == TextLine::data ? static_cast<std::uint32_t>(text_.data.size()) : 0;
    data_ = text_.data.data();
    return Next::record;
}

std::uint32_t RecordSource::byte_address(std::uint32_t i) const {
    std::uint32_t a = address_ + i;
    if (!sorted_) translate_move_addresses(a);
    return a;
}

} // namespace engine
