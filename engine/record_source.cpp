#include "engine/record_source.h"

#include "engine/engine_state.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/load_context.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

namespace engine {

namespace {

// Longer than any record with blanks around it; a longer line is read no further, and refused unless
// what was kept of it is text.
constexpr std::size_t kLineKept = 64 * 1024;

// The first character of a line that is neither a blank nor a control character; 0 when there is none.
char first_character(std::string_view line) {
    const std::size_t i = platform::skip_blanks_and_text_controls(line);
    return i < line.size() ? line[i] : '\0';
}

} // namespace

bool RecordSource::open(bool sorted) {
    sorted_ = sorted;
    lines_.reset();
    kind_ = Kind::unknown;
    text_seen_ = false;
    srecord_state_ = objfiles::SRecordFileState{};
    intel_hex_state_ = objfiles::IHexFileState{};
    end_mark_ = platform::EndOfFileMark{};
    refusal_.clear();
    if (sorted) {
        if (!object_image_load(eng.object_file_name)) return false;
        object_image_rewind();
        return true;
    }
    if (!objfiles::object_file_readable_or_reported(eng.object_file_name)) return false;
    lines_ = std::make_unique<platform::TextFileReader>();
    return lines_->open(eng.object_file_name);
}

RecordSource::Next RecordSource::refuse(std::string text) {
    if (text.size() > 255) text.resize(255);
    refusal_ = std::move(text);
    return Next::unreadable;
}

RecordSource::Next RecordSource::next() {
    if (sorted_) {
        std::uint16_t n = 0;
        if (!object_image_next_record(address_, n, image_)) return Next::end;
        length_ = n;
        data_ = image_;
        return Next::record;
    }
    if (!lines_ || !lines_->next(line_, kLineKept))
        return lines_ && lines_->failed() ? Next::unreadable : Next::end;
    address_ = 0;
    length_ = 0;
    data_ = nullptr;
    const std::size_t number = lines_->line_number();
    const std::string& file = eng.object_file_name;
    // The DOS end-of-file mark ends the text, as the object-file readers take it; a ^Z with more of the
    // file after it is no part of it.
    std::string_view text = line_;
    switch (platform::take_end_of_file_mark(text, number, end_mark_)) {
    case platform::EndMarkLine::mark:
        line_.resize(text.size());
        break;
    case platform::EndMarkLine::after_mark:
        return Next::record;
    case platform::EndMarkLine::not_the_end: // named as the file's kind names it, told by this line if not
                                             // yet
        return refuse(
            kind_ == Kind::intel_hex || (kind_ == Kind::unknown && first_character(line_) == ':')
                ? objfiles::ihex_refusal_text(objfiles::IHexRefusal::control_character, file, end_mark_.line)
                : objfiles::srecord_refusal_text(objfiles::SRecordRefusal::control_character, file,
                                                 end_mark_.line));
    case platform::EndMarkLine::text:
        break;
    }
    // The kind of the file is told by its first record; S-record rules (text lines may come first) until
    // then.
    if (kind_ == Kind::unknown && first_character(line_) == ':') {
        kind_ = Kind::intel_hex;
        // An Intel HEX file has no text lines: the sorted walk takes no such file either.
        if (text_seen_)
            return refuse(objfiles::ihex_refusal_text(objfiles::IHexRefusal::unexpected_text, file, number));
    }
    if (kind_ == Kind::intel_hex) {
        const objfiles::IHexFileLine got = objfiles::read_ihex_file_line(
            line_, intel_hex_state_, intel_hex_, address_, objfiles::ihex_skip_checksum() == 0, true);
        if (got == objfiles::IHexFileLine::refused)
            return refuse(objfiles::ihex_refusal_text(intel_hex_state_.refusal, file, number));
        // Every line of an Intel HEX file with more than blanks in it is a record: a longer one was not
        // read whole.
        if (lines_->cut() && !(got == objfiles::IHexFileLine::blank && lines_->cut_rest_empty()))
            return refuse("ERROR - Line " + std::to_string(number) + " too long in file " + file);
        if (got == objfiles::IHexFileLine::data) {
            length_ = intel_hex_.count;
            data_ = intel_hex_.data.data();
        }
        return Next::record;
    }
    const objfiles::SRecordFileLine got = objfiles::read_srecord_file_line(
        line_, srecord_state_, srecord_, objfiles::srec_skip_checksum() == 0);
    if (got == objfiles::SRecordFileLine::refused)
        return refuse(objfiles::srecord_refusal_text(srecord_state_.refusal, file, number));
    // What was kept of a longer line must be text, or it and the rest nothing but blanks: the rest of a
    // record, or a record after blanks, was not read.
    if (lines_->cut() && got != objfiles::SRecordFileLine::text &&
        !(got == objfiles::SRecordFileLine::blank && lines_->cut_rest_empty()))
        return refuse("ERROR - Line " + std::to_string(number) + " too long in S-Record file " + file + ".");
    if (srecord_state_.record_seen) kind_ = Kind::srecord;
    if (got == objfiles::SRecordFileLine::text) text_seen_ = true;
    if (got == objfiles::SRecordFileLine::data) {
        address_ = srecord_.address;
        length_ = srecord_.data_count;
        data_ = srecord_.data.data();
    }
    return Next::record;
}

std::uint32_t RecordSource::byte_address(std::uint32_t i) const {
    std::uint32_t a = address_ + i;
    if (!sorted_) translate_move_addresses(a);
    return a;
}

} // namespace engine
