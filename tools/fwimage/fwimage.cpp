#include "tools/fwimage/fwimage.h"

#include "engine/image_walk.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace fwimage {

namespace {

constexpr std::size_t kLineBytes = 32;

void hex_byte(std::string& out, std::uint8_t b) {
    char t[3];
    std::snprintf(t, sizeof t, "%02X", b);
    out += t;
}

void s3_line(std::string& out, std::uint32_t address, const std::uint8_t* data, std::size_t n) {
    const std::uint8_t count = static_cast<std::uint8_t>(4 + n + 1);
    std::uint32_t sum = count;
    out += "S3";
    hex_byte(out, count);
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto b = static_cast<std::uint8_t>(address >> shift);
        sum += b;
        hex_byte(out, b);
    }
    for (std::size_t i = 0; i < n; ++i) {
        sum += data[i];
        hex_byte(out, data[i]);
    }
    hex_byte(out, static_cast<std::uint8_t>(~sum));
    out += "\r\n";
}

} // namespace

std::string srecord_text(const std::vector<Segment>& segments) {
    std::string out = "S0030000FC\r\n";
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
    return srecords;
}

std::string encode(const std::vector<Segment>& segments, Encoding encoding) {
    return encode_text(srecord_text(segments), encoding);
}

bool write_image(const std::string& path, const std::vector<Segment>& segments, Encoding encoding) {
    const std::string bytes = encode(segments, encoding);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f.flush());
}

} // namespace fwimage
