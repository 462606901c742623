/*
 * Turns one Intel HEX text line into its fields and decides whether a walk of a file takes it.
 * parse_ihex_line reads the fixed-width fields of a line without blanks and checks its sum, while
 * parse_ihex_text first copies a line with blanks into a stack buffer without them.
 * read_ihex_file_line tries the direct parse, falls back to the blank-stripping one, then checks
 * type and checksum, keeping the extended base in the caller's IHexFileState from line to line.
 * ihex_refusal_text turns the refusal left in that state into a status line.
 */
#include "objfiles/readers/ihex_line.h"
#include "objfiles/hex_digits.h"
#include "platform/script_blanks.h"

namespace objfiles {

namespace {
// A record of count 0 is 1 + 2 + 4 + 2 + 2 = 11 characters long.
constexpr std::size_t kMinRecordLength = 11; // ":" count(2) offset(4) type(2) checksum(2)
}

IHexStatus parse_ihex_line(std::string_view line, IHexLine& out) {
    if (line.empty() || line[0] != ':') return IHexStatus::not_a_record;
    if (line.size() < kMinRecordLength) return IHexStatus::truncated;
    // The count, the two offset bytes and the type sit at characters 1, 3, 5 and 7; a pair value
    // above 0xFF is taken as a non-hexadecimal digit.
    std::uint32_t fields[4];
    for (int i = 0; i < 4; ++i) {
        fields[i] = hex_pair_value(line[1 + 2 * i], line[2 + 2 * i]);
        if (fields[i] > 0xFF) return IHexStatus::bad_hex;
    }
    const std::uint32_t count = fields[0];
    out.count = static_cast<std::uint8_t>(count);
    out.offset = static_cast<std::uint16_t>((fields[1] << 8) | fields[2]);
    out.type = static_cast<std::uint8_t>(fields[3]);
    // The count is checked against the line before a data byte is read.
    if (line.size() < kMinRecordLength + 2 * count) return IHexStatus::truncated;
    std::uint32_t sum = count + fields[1] + fields[2] + fields[3];
    // The data digits start after ":" and the eight header digits.
    const char* p = line.data() + 9;
    for (std::uint32_t i = 0; i < count; ++i, p += 2) {
        const std::uint32_t b = hex_pair_value(p[0], p[1]);
        if (b > 0xFF) return IHexStatus::bad_hex;
        out.data[i] = static_cast<std::uint8_t>(b);
        sum += b;
    }
    const std::uint32_t checksum = hex_pair_value(p[0], p[1]);
    if (checksum > 0xFF) return IHexStatus::bad_hex;
    out.checksum = static_cast<std::uint8_t>(checksum);
    // For example, a byte sum of 0x20 with checksum 0xE0 gives 0x100, whose low byte is 0.
    out.checksum_ok = ((sum + checksum) & 0xFFu) == 0;
    return IHexStatus::ok;
}

IHexStatus parse_ihex_text(std::string_view line, IHexLine& out, bool* text_after) {
    // Most lines have no blank and are read in place.
    std::string_view record = line;
    // Holds 528 characters, more than the 11 + 2 * 255 = 521 of the longest record, so a full
    // buffer with a character still left means text beyond any record.
    char buf[2 * 256 + 16];
    bool more = false; // more than a record can hold: text after it
    if (!platform::printable_without_blanks(line)) {
        std::size_t len = 0;
        for (std::size_t i = 0; i < line.size();) {
            if (const std::size_t blank = platform::script_blank_at(line, i)) {
                i += blank;
                continue;
            }
            if (len == sizeof buf) {
                more = true;
                break;
            }
            buf[len++] = line[i++];
        }
        record = std::string_view(buf, len);
    }
    const IHexStatus status = parse_ihex_line(record, out);
    // For example, with count 2 a record is 15 characters, so a 17-character record leaves text
    // after it.
    if (text_after) *text_after = more || record.size() > kMinRecordLength + 2u * out.count;
    return status;
}

namespace {

IHexFileLine refuse(IHexFileState& state, IHexRefusal why) {
    state.refusal = why;
    return IHexFileLine::refused;
}

} // namespace

IHexFileLine read_ihex_file_line(std::string_view line, IHexFileState& state, IHexLine& rec,
                                 std::uint32_t& address, bool verify_checksum, bool segment_addresses) {
    state.refusal = IHexRefusal::none;
    if (line.empty()) return IHexFileLine::blank;
    // Most lines are one record and nothing else, which its parse alone reads: every character after the
    // ":" is a hexadecimal digit, so none is a blank or a control character.
    IHexStatus status = parse_ihex_line(line, rec);
    bool text_after = false;
    // The direct parse is kept only when it succeeded and the count accounts for the whole line;
    // otherwise blanks or trailing text may be present.
    if (status != IHexStatus::ok || line.size() != kMinRecordLength + 2u * rec.count) {
        // A line of nothing but blanks and control characters is passed over rather than refused.
        if (platform::skip_blanks_and_text_controls(line) == line.size()) return IHexFileLine::blank;
        // A control character is no part of a record nor a blank: the line holds data it cannot read.
        if (platform::find_text_control(line) != std::string_view::npos)
            return refuse(state, IHexRefusal::control_character);
        status = parse_ihex_text(line, rec, &text_after);
    }
    switch (status) {
    case IHexStatus::ok:
        break;
    case IHexStatus::not_a_record:
        return refuse(state, IHexRefusal::unexpected_text);
    case IHexStatus::truncated:
        return refuse(state, IHexRefusal::truncated);
    case IHexStatus::bad_hex:
        return refuse(state, IHexRefusal::bad_hex);
    }
    // One record a line: a second one joined to it by a blank would be left unread.
    if (text_after) return refuse(state, IHexRefusal::text_after_record);
    // Type is checked before the checksum, so an unknown type is reported as such even when its
    // sum is also wrong.
    switch (rec.type) {
    case 0x02:
        if (!segment_addresses) return refuse(state, IHexRefusal::segment_address);
        break;
    case 0x00:
    case 0x01:
    case 0x03:
    case 0x04:
    case 0x05:
        break;
    default:
        return refuse(state, IHexRefusal::record_type);
    }
    if (verify_checksum && !rec.checksum_ok) return refuse(state, IHexRefusal::checksum);

    switch (rec.type) {
    case 0x00:
        // A data record with no bytes delivers nothing, so no address is set.
        if (rec.count == 0) return IHexFileLine::no_data;
        // With a base of 0x00010000 from a 04 record holding 00 01, offset 0x1234 gives address
        // 0x00011234.
        address = state.extended_base + rec.offset;
        return IHexFileLine::data;
    case 0x02:
        if (rec.count != 2) return refuse(state, IHexRefusal::segment_address_count);
        // The segment base is the two bytes times 16: data 12 34 gives 0x12340.
        state.extended_base = ((std::uint32_t{rec.data[0]} << 8) | rec.data[1]) * 16u;
        return IHexFileLine::no_data;
    case 0x04:
        if (rec.count != 2) return refuse(state, IHexRefusal::linear_address_count);
        // The two bytes become the upper half of the address, replacing any earlier segment base.
        state.extended_base = (std::uint32_t{rec.data[0]} << 24) | (std::uint32_t{rec.data[1]} << 16);
        return IHexFileLine::no_data;
    default: // 01 end of file (the rest of the file is still read), 03 and 05 start addresses
        return IHexFileLine::no_data;
    }
}

std::string ihex_refusal_text(IHexRefusal why, const std::string& file, std::size_t line_number) {
    // Only the control-character and text-after-record texts name the line.
    const std::string where = " in line " + std::to_string(line_number) + " of file " + file;
    switch (why) {
    case IHexRefusal::unexpected_text:
        return "ERROR - Unexpected text in file " + file;
    case IHexRefusal::checksum:
        return "ERROR - Invalid checksum in file";
    case IHexRefusal::segment_address:
        return "ERROR - Extended Segment Address Record not supported";
    case IHexRefusal::record_type:
        return "ERROR - Unknown record type";
    case IHexRefusal::truncated:
        return "ERROR - Record shorter than its byte count in file " + file;
    case IHexRefusal::bad_hex:
        return "ERROR - Invalid HEX character in file " + file;
    case IHexRefusal::linear_address_count:
        return "ERROR - Extended Linear Address Record without two address bytes in file " + file;
    case IHexRefusal::segment_address_count:
        return "ERROR - Extended Segment Address Record without two address bytes in file " + file;
    case IHexRefusal::control_character:
        return "ERROR - Control character" + where;
    case IHexRefusal::text_after_record:
        return "ERROR - Text after the record" + where;
    case IHexRefusal::none:
        break;
    }
    return "ERROR - Unknown";
}

} // namespace objfiles
