/*
 * Turns memory segments into S-record text and encodes it for the updater's loaders. srecord_text
 * writes a fixed first line, one S3 line per 32 bytes of each segment and a fixed termination
 * line, each ending in CR LF. encode_text then either hands that text to
 * engine::scramble_srecord_image, with or without the header, or returns it unchanged. damaged
 * builds the same text, breaks it one of four ways and, for two of them, encodes the result, so
 * tests see that damage under the encoding of a good image. The write functions add only writing
 * the bytes to a file.
 */
#include "tools/fwimage/fwimage.h"

#include "engine/image_walk.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace fwimage {

namespace {

// Keeps each S3 count at 37 at most, well inside one byte.
constexpr std::size_t kLineBytes = 32;

void hex_byte(std::string& out, std::uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    out += t;
}

void s3_line(std::string& out, std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    // The count covers four address bytes, the data and the checksum: 32 data bytes give 37,
    // written as 25.
    const std::uint8_t count = static_cast<std::uint8_t>(4 + n + 1);
    std::uint32_t sum = count;
    out += "S3";
    hex_byte(out, count);
    // The address is written most significant byte first, as eight hexadecimal digits.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(address >> shift);
        sum += b;
        hex_byte(out, b);
    }
    for (std::size_t i = 0; i < n; ++i) {
        sum += data[i];
        hex_byte(out, data[i]);
    }
    // Ones' complement of the low byte of the sum of count, address and data bytes.
    hex_byte(out, static_cast<std::uint8_t>(~sum));
    out += "\r\n";
}

} // namespace

std::string srecord_text(const std::vector<Segment>& segments) {
    std::string out = "S0030000FC\r\n";
    // A 70-byte segment at 0x1000 gives lines at 0x1000 and 0x1020 (32 bytes each) and 0x1040 (6
    // bytes); an empty segment gives no line.
    for (const Segment& s : segments)
        for (std::size_t at = 0; at < s.bytes.size(); at += kLineBytes)
            s3_line(out, s.address + static_cast<std::uint32_t>(at), s.bytes.data() + at,
                    std::min(kLineBytes, s.bytes.size() - at));
    out += "S70500000000FA\r\n";
    return out;
}

std::string encode_text(const std::string& srecords, Encoding encoding) {
    switch (encoding) {
    case Encoding::scrambled_with_header:
        return engine::scramble_srecord_image(srecords, true);
    case Encoding::scrambled:
        return engine::scramble_srecord_image(srecords, false);
    case Encoding::plain:
        break;
    }
    // Plain, and any value outside the enum, return the text unchanged.
    return srecords;
}

std::string encode(const std::vector<Segment>& segments, Encoding encoding) {
    return encode_text(srecord_text(segments), encoding);
}

namespace {

bool write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush result reports whether the bytes got through; a file that could not be opened also
    // gives false.
    return static_cast<bool>(f.flush());
}

} // namespace

bool write_image(const std::string& path, const std::vector<Segment>& segments, Encoding encoding) {
    return write_bytes(path, encode(segments, encoding));
}

const std::vector<Damage>& every_damage() {
    // Tests loop over this list, so a new Damage belongs here as well as in damage_name.
    static const std::vector<Damage> all = {Damage::empty, Damage::random_bytes, Damage::cut,
                                            Damage::checksum};
    return all;
}

const char* damage_name(Damage damage) {
    switch (damage) {
    case Damage::empty:
        return "empty";
    case Damage::random_bytes:
        return "random bytes";
    case Damage::cut:
        return "cut";
    case Damage::checksum:
        return "checksum";
    }
    return "";
}

std::string damaged(const std::vector<Segment>& segments, Encoding encoding, Damage damage) {
    std::string text = srecord_text(segments);
    switch (damage) {
    case Damage::empty:
        // Empty and random bytes return before encode_text, so they come out the same in every
        // encoding.
        return {};
    case Damage::random_bytes: {
        std::string noise(2048, '\0');
        // A fixed-seed xorshift generator, so each call yields the same 2048 bytes.
        std::uint32_t x = 0x2545F491;
        for (char& c : noise) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        return noise;
    }
    case Damage::cut: {
        // Keeps the first half of the lines, rounded down: S0, three S3 lines and S7 make five, so
        // two stay and the termination record is lost.
        const std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        std::size_t at = 0;
        for (std::size_t i = 0; i < lines / 2; ++i)
            at = text.find('\n', at) + 1;
        text.resize(at);
        break;
    }
    case Damage::checksum: {
        // The first data digit of the third line (after "S3", the count and four address bytes).
        std::size_t at = 0;
        // Line one is S0, so this reaches the second S3 line only when the segments give at least
        // two S3 lines.
        for (int i = 0; i < 2; ++i)
            at = text.find('\n', at) + 1;
        char& digit = text[at + 12];
        // Any other digit becomes 0 and a 0 becomes 1, so the digit always changes.
        digit = digit == '0' ? '1' : '0';
        break;
    }
    }
    // The damage is made before encoding, so it sits inside the text the encoding carries.
    return encode_text(text, encoding);
}

bool write_damaged_image(const std::string& path, const std::vector<Segment>& segments, Encoding encoding,
                         Damage damage) {
    return write_bytes(path, damaged(segments, encoding, damage));
}

} // namespace fwimage
