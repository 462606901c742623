// The test-side builder of pod firmware image files: memory segments turned into S-records (S3, 32
// data bytes a line) and written in one of the encodings the updater's loaders read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace fwimage {

struct Segment {
    std::uint32_t address = 0;
    std::vector<std::uint8_t> bytes;
};

enum class Encoding {
    scrambled_with_header, // the header test passes (region updates)
    scrambled,             // no header (kernels, OSBDM boards, whole-firmware updates)
    plain,                 // ordinary S-records
};

std::string srecord_text(const std::vector<Segment>& segments);
std::string encode(const std::vector<Segment>& segments, Encoding encoding);
std::string encode_text(const std::string& srecords, Encoding encoding);
// Written whole; false when the file could not be written.
bool write_image(const std::string& path, const std::vector<Segment>& segments, Encoding encoding);

// Images damaged the ways a file goes wrong, for the tests that must see them refused.
enum class Damage {
    empty,        // a file of no bytes
    random_bytes, // 2 KiB of noise, no S-record in it
    cut,          // the first half of its lines: no termination record
    checksum,     // one data digit of its third line changed, its checksum not
};
const std::vector<Damage>& every_damage();
const char* damage_name(Damage damage);
std::string damaged(const std::vector<Segment>& segments, Encoding encoding, Damage damage);
bool write_damaged_image(const std::string& path, const std::vector<Segment>& segments, Encoding encoding,
                         Damage damage);

} // namespace fwimage
