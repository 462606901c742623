// The object image: walks the object-record store with MOVE_ADDRESSES= applied, and loads scrambled
// S-record firmware images into it.
#include "engine/image_walk.h"

#include <algorithm>
#include <array>

#include "engine/engine_state.h"
#include "engine/runtime/runtime.h"
#include "objfiles/load_context.h"
#include "objfiles/load_dispatcher.h"
#include "objfiles/object_records.h"
#include "objfiles/readers/srec_line.h"
#include "platform/paths.h"

namespace engine {

namespace {

constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct ObjectImage {
    // Byte walk.
    std::array<std::uint8_t, kImageRecordMax> buffer{};
    std::uint32_t record_address = 0;
    std::uint16_t record_length = 0;
    std::uint16_t record_index = 0;
    bool has_record = false;
    // Record walk: what is left of a store record that was split at the edge of a move row.
    std::array<std::uint8_t, kImageRecordMax> rest{};
    std::uint32_t rest_address = 0;
    std::uint16_t rest_length = 0;
    // Store address (signed, as the store orders them) just past the bytes walked so far: records
    // that overlap (the same bytes twice, the loader refuses different ones) give each address once.
    std::int64_t walked_end = 0;
    bool walked_any = false;
    // Assembly of records by the scrambled loader.
    std::array<std::uint8_t, kImageRecordMax> assembly{};
    std::uint16_t assembly_count = 0;
    std::uint32_t assembly_next_address = kNone;
    std::uint32_t put_address = 0;
    bool image_error = false;
    bool load_data = false, load_terminated = false; // of the image being loaded line by line
    std::uint32_t byte_counter = 0;
    std::uint32_t end_address = 0;
};
ObjectImage img;

void reset_assembly() {
    img.assembly_count = 0;
    img.assembly_next_address = kNone;
    img.put_address = 0;
}

void flush_assembly() {
    if (img.assembly_count > 0) {
        const std::uint32_t start = img.assembly_next_address - img.assembly_count;
        if (!objfiles::PUT_OBJECT_RECORD(start, img.assembly_count, img.assembly.data()))
            img.image_error = true;
        objfiles::set_object_record_count(objfiles::get_object_record_count() + 1);
    }
    img.assembly_count = 0;
    img.assembly_next_address = kNone;
}

void put_byte(std::uint8_t b) {
    if (img.assembly_count >= kImageRecordMax || img.put_address != img.assembly_next_address)
        flush_assembly();
    if (img.image_error) return;
    objfiles::set_object_byte_count(objfiles::get_object_byte_count() + 1);
    img.assembly[img.assembly_count++] = b;
    img.put_address += 1;
    img.assembly_next_address = img.put_address;
    img.byte_counter += 1;
}

// The next store record with the addresses already walked cut off; false at the end.
bool next_new_record(std::uint32_t& a, std::uint16_t& len, std::uint8_t* data, std::size_t capacity) {
    for (;;) {
        if (!objfiles::next_object_record(a, len, data, capacity)) return false;
        const std::int64_t start = static_cast<std::int32_t>(a);
        if (img.walked_any && start < img.walked_end) {
            const std::int64_t seen = img.walked_end - start;
            if (seen >= len) continue;
            std::copy(data + seen, data + len, data);
            a += static_cast<std::uint32_t>(seen);
            len = static_cast<std::uint16_t>(len - seen);
        }
        if (len == 0) continue;
        img.walked_end = static_cast<std::int32_t>(a) + std::int64_t{len};
        img.walked_any = true;
        return true;
    }
}

void restart_walk() {
    img.walked_any = false;
    img.walked_end = 0;
}

// Fetches the next non-empty store record into the byte-walk buffer.
bool fetch_record() {
    std::uint32_t a = 0;
    std::uint16_t len = 0;
    if (!next_new_record(a, len, img.buffer.data(), img.buffer.size())) return false;
    img.record_address = a;
    img.record_length = len;
    img.record_index = 0;
    return true;
}

// ---- Scrambled image format -------------------------------------------------------------------------------
// A header of 50 bytes and a substitution table guard the images that the pod updater checks; every
// image is scrambled with a running key and offset.
constexpr std::size_t kHeaderSize = 50;
constexpr char kHeaderText[kHeaderSize + 1] = "HALBROOK POD FIRMWARE IMAGE 1.0 (C) VELKOR LABS   ";
constexpr std::uint8_t kKeyStart = 0x5A;
constexpr std::uint8_t kOffsetStart = 0x3C;
constexpr std::uint8_t kOffsetStep = 0x17;

std::uint8_t substitute(std::uint8_t b) {
    return static_cast<std::uint8_t>(b * 167u + 59u);
}
std::uint8_t unsubstitute(std::uint8_t b) {
    // 167 * 23 = 3841 = 15 * 256 + 1: 23 is the inverse of 167 modulo 256.
    return static_cast<std::uint8_t>((b - 59u) * 23u);
}

// Pieces in which an image file is read.
constexpr std::size_t kChunkSize = 64 * 1024;

bool fail_scrambled() {
    objfiles::free_current_object_records();
    reset_assembly();
    return false;
}

// One decoded line of the image; false on a bad S-record. Only S1, S2 and S3 records carry data.
bool parse_image_line(const std::string& line) {
    if (line.size() < 2 || line[0] != 'S' || line[1] < '1' || line[1] > '3') return true;
    objfiles::SRecordLine rec;
    const objfiles::SRecordStatus st = objfiles::parse_srecord_line(line, rec, false);
    if (st != objfiles::SRecordStatus::ok) {
        if (st == objfiles::SRecordStatus::bad_hex) img.image_error = true;
        return false;
    }
    img.put_address = rec.address;
    for (std::uint16_t i = 0; i < rec.data_count; ++i) {
        put_byte(rec.data[i]);
        if (img.image_error) return false;
    }
    return true;
}

} // namespace

bool translate_move_addresses(std::uint32_t& address) {
    if (address == kNone) return false;
    for (const MoveRow& r : algfile.move_addresses) {
        if (r.low <= address && address <= r.high) {
            address = address - r.low + r.new_base;
            return true;
        }
    }
    return false;
}

void object_image_first_record() {
    objfiles::rewind_object_records();
    restart_walk();
    img.rest_length = 0;
    img.has_record = fetch_record();
    if (!img.has_record) img.record_length = 0;
    img.record_index = 0;
}

void object_image_rewind() {
    objfiles::rewind_object_records();
    restart_walk();
    img.has_record = true;
    img.record_length = 0; // the byte walk fetches afresh instead of handing out stale bytes
    img.record_index = 0;
    img.rest_length = 0;
}

bool object_image_next_record(std::uint32_t& address, std::uint16_t& length, std::uint8_t* buffer) {
    if (img.rest_length == 0 && img.has_record && img.record_index < img.record_length) {
        // Bytes the byte walk fetched but has not handed out (a load positions on the first record):
        // one cursor for both walks, so no record is skipped.
        img.rest_length = static_cast<std::uint16_t>(img.record_length - img.record_index);
        img.rest_address = img.record_address + img.record_index;
        std::copy_n(img.buffer.begin() + img.record_index, img.rest_length, img.rest.begin());
        img.record_index = img.record_length;
    }
    if (img.rest_length == 0) {
        std::uint32_t a = 0;
        std::uint16_t len = 0;
        if (!next_new_record(a, len, img.rest.data(), img.rest.size())) return false;
        img.rest_address = a;
        img.rest_length = len;
    }
    const std::uint32_t a = img.rest_address;
    // The piece runs up to the end of the row that translates its first byte, and stops before any row
    // that begins inside it, so that every byte of the piece is translated by the same row.
    std::uint64_t last = std::uint64_t{a} + img.rest_length - 1;
    bool matched = false;
    for (const MoveRow& r : algfile.move_addresses) {
        if (r.low > a)
            last = std::min<std::uint64_t>(last, std::uint64_t{r.low} - 1);
        else if (!matched && a <= r.high) {
            matched = true;
            last = std::min<std::uint64_t>(last, r.high);
        }
    }
    const std::uint16_t n = static_cast<std::uint16_t>(last - a + 1);
    std::copy_n(img.rest.begin(), n, buffer);
    length = n;
    address = a;
    if (a != kNone) translate_move_addresses(address);
    img.rest_length = static_cast<std::uint16_t>(img.rest_length - n);
    if (img.rest_length > 0) {
        std::copy(img.rest.begin() + n, img.rest.begin() + n + img.rest_length, img.rest.begin());
        img.rest_address = a + n;
    }
    return true;
}

// The part of a record that the record walk split off and has not handed out yet: the byte walk goes on
// with it before it fetches from the store (one cursor for both walks).
namespace {
bool take_split_rest() {
    if (img.rest_length == 0) return false;
    std::copy_n(img.rest.begin(), img.rest_length, img.buffer.begin());
    img.record_address = img.rest_address;
    img.record_length = img.rest_length;
    img.record_index = 0;
    img.rest_length = 0;
    return true;
}
} // namespace

bool object_image_next_byte(std::uint32_t& address, std::uint8_t& byte) {
    if (!img.has_record ||
        (img.record_index >= img.record_length && !(img.has_record = take_split_rest() || fetch_record()))) {
        address = kNone;
        byte = 0;
        return false;
    }
    byte = img.buffer[img.record_index];
    address = img.record_address + img.record_index;
    img.record_index += 1;
    translate_move_addresses(address);
    return true;
}

void clear_object_image() {
    objfiles::free_current_object_records();
    img.has_record = false;
    img.record_length = 0;
    img.record_index = 0;
    img.rest_length = 0;
    objfiles::set_object_record_count(0);
    objfiles::set_object_byte_count(0);
}

bool object_image_error() {
    return img.image_error;
}
std::uint32_t object_image_byte_counter() {
    return img.byte_counter;
}

bool object_image_load(const std::string& file_name) {
    objfiles::free_current_object_records();
    img.has_record = false;
    img.rest_length = 0;
    const auto found = platform::find_file_case_blind(file_name);
    if (!found) return false;
    img.byte_counter = 0;
    img.image_error = false;
    if (!objfiles::load_current_object_debug_file(*found, 255, objfiles::LOAD_OBJECT_ONLY)) {
        img.image_error = true;
        return false;
    }
    reset_assembly();
    object_image_first_record();
    const std::int32_t total = objfiles::get_object_byte_total();
    img.byte_counter = total > 0 ? static_cast<std::uint32_t>(total) : 0;
    return true;
}

ImageLines::ImageLines(std::string_view text) : text_(text) {}

ImageLines::ImageLines(const std::string& file, ImageEncoding encoding)
    : from_file_(true), descramble_(encoding != ImageEncoding::plain),
      substitution_(encoding == ImageEncoding::scrambled_with_header), key_(kKeyStart),
      offset_(kOffsetStart) {
    file_.open(file, std::ios::binary);
    opened_ = file_.is_open();
    if (!opened_) return;
    chunk_.resize(kChunkSize);
    if (encoding != ImageEncoding::scrambled_with_header) return;
    char header[kHeaderSize];
    file_.read(header, kHeaderSize);
    header_found_ = file_.gcount() == static_cast<std::streamsize>(kHeaderSize) &&
                    std::string_view(header, kHeaderSize) == std::string_view(kHeaderText, kHeaderSize);
}

int ImageLines::next_byte() {
    if (!from_file_) return text_at_ < text_.size() ? static_cast<std::uint8_t>(text_[text_at_++]) : -1;
    if (chunk_at_ == chunk_length_) {
        if (!opened_ || !header_found_ || read_failed_ || file_.eof()) return -1;
        file_.read(chunk_.data(), static_cast<std::streamsize>(chunk_.size()));
        chunk_length_ = static_cast<std::size_t>(file_.gcount());
        chunk_at_ = 0;
        if (file_.bad()) read_failed_ = true;
        if (chunk_length_ == 0) return -1;
    }
    const std::uint8_t stored = static_cast<std::uint8_t>(chunk_[chunk_at_++]);
    if (!descramble_) return stored;
    const std::uint8_t b = substitution_ ? substitute(stored) : stored;
    const std::uint8_t plain = static_cast<std::uint8_t>((b ^ key_) + offset_);
    key_ = b;
    offset_ = static_cast<std::uint8_t>(offset_ + kOffsetStep);
    return plain;
}

bool ImageLines::next(std::string& line) {
    line.clear();
    int c = next_byte();
    if (c < 0) return false;
    // A longer line comes in pieces: a reader stops at the first, which is no S-record, instead of
    // reading on through a file with no line end.
    for (; c >= 0 && c != '\n'; c = next_byte()) {
        if (c != '\r') line.push_back(static_cast<char>(c));
        if (line.size() == kImageLineMax) break;
    }
    return true;
}

void begin_image_load() {
    objfiles::free_current_object_records();
    img.has_record = false;
    img.rest_length = 0;
    reset_assembly();
    img.byte_counter = 0;
    img.image_error = false;
    img.load_data = img.load_terminated = false;
}

bool load_image_line(const std::string& line) {
    if (line.size() >= 2 && line[0] == 'S') {
        img.load_data = img.load_data || (line[1] >= '1' && line[1] <= '3');
        img.load_terminated = img.load_terminated || (line[1] >= '7' && line[1] <= '9');
    }
    if (!parse_image_line(line) || (key_pressed() && read_key_extended() == kExtendedEsc))
        return fail_scrambled();
    return true;
}

bool end_image_load() {
    flush_assembly();
    // Data without the termination record after it was cut short (at a line's end the lines read look
    // whole): such an image is never handed on to be flashed. A file with no data at all stays an empty
    // image (a plain S-record file read this way), which its caller may read again as an object file.
    if (img.image_error || (img.load_data && !img.load_terminated)) return fail_scrambled();
    object_image_first_record();
    return true;
}

bool load_scrambled_srecord(const std::string& file_name, bool header_check) {
    objfiles::free_current_object_records();
    img.has_record = false;
    img.rest_length = 0;
    const auto found = platform::find_file_case_blind(file_name);
    if (!found) return false;
    ImageLines lines(*found, header_check ? ImageEncoding::scrambled_with_header : ImageEncoding::scrambled);
    if (!lines.opened()) return false;
    begin_image_load();
    if (!lines.header_found()) return fail_scrambled();
    std::string line;
    while (lines.next(line))
        if (!load_image_line(line)) return false;
    if (lines.read_failed()) return fail_scrambled();
    return end_image_load();
}

bool load_scrambled_srecord_nocheck(const std::string& file_name) {
    return load_scrambled_srecord(file_name, false);
}

std::string scramble_srecord_image(std::string_view plain_text, bool with_header) {
    std::string out;
    if (with_header) out.assign(kHeaderText, kHeaderSize);
    std::uint8_t key = kKeyStart;
    std::uint8_t offset = kOffsetStart;
    for (char ch : plain_text) {
        const std::uint8_t b = static_cast<std::uint8_t>((static_cast<std::uint8_t>(ch) - offset) ^ key);
        key = b;
        offset = static_cast<std::uint8_t>(offset + kOffsetStep);
        out.push_back(static_cast<char>(with_header ? unsubstitute(b) : b));
    }
    return out;
}

std::uint32_t get_image_end_address() {
    return img.end_address;
}
void set_image_end_address(std::uint32_t address) {
    img.end_address = address;
}

void init_image_walk() {
    img = ObjectImage{};
}

void shutdown_image_walk() {
    clear_object_image();
    img = ObjectImage{};
}

} // namespace engine
