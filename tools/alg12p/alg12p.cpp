/*
 * Builds and checks algorithm files in memory. build writes each header line and each valid S1, S2
 * or S3 record with CR LF, then appends 0x1A and the CRC-16 of all bytes before it, low byte
 * first. check recomputes that CRC up to the first 0x1A and compares it with the two bytes that
 * follow. Both go through crc16_update, so builder and checker sum the same bytes the same way.
 * split_lines breaks the S-record text into lines for build, and main.cpp uses it for the header
 * file.
 */
#include "tools/alg12p/alg12p.h"

#include <cctype>

namespace alg12p {

// Runs only the CRC's high byte through eight polynomial steps, then XORs in the low byte moved up
// and the new byte. Starting from 0, the first two bytes pass straight through: "AB" gives 0x0041,
// then 0x4142.
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
    std::uint16_t t = std::uint16_t(crc & 0xFF00);
    for (int k = 0; k < 8; ++k)
        t = (t & 0x8000) ? std::uint16_t((t << 1) ^ 0x1021) : std::uint16_t(t << 1);
    return std::uint16_t(t ^ ((crc << 8) & 0xFF00) ^ byte);
}

std::uint16_t crc16(const std::vector<std::uint8_t>& bytes) {
    // An empty vector therefore gives 0.
    std::uint16_t c = 0;
    for (std::uint8_t b : bytes)
        c = crc16_update(c, b);
    return c;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string cur;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(cur);
            cur.clear();
            // CR LF counts as one line end; LF CR counts as two.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            cur += c;
        }
    }
    // A text ending in a line break adds no empty last line, but blank lines inside are kept:
    // "a\n\nb\n" gives "a", "", "b".
    if (!cur.empty()) lines.push_back(cur);
    return lines;
}

namespace {

int hexval(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(std::toupper(static_cast<unsigned char>(c)));
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A data record must be whole hexadecimal pairs whose count byte matches and whose checksum adds up.
bool valid_record(const std::string& r, std::string* error) {
    if (r.size() < 4 || r.size() % 2) {
        *error = "malformed record: " + r;
        return false;
    }
    std::vector<int> bytes;
    for (std::size_t i = 2; i < r.size(); i += 2) {
        int h = hexval(r[i]), l = hexval(r[i + 1]);
        if (h < 0 || l < 0) {
            *error = "not hexadecimal: " + r;
            return false;
        }
        bytes.push_back(h * 16 + l);
    }
    // S1 gives 2 address bytes, S2 three, S3 four; build has already skipped every other type
    // digit.
    int address_bytes = r[1] - '0' + 1;
    // The count byte covers address, data and checksum, so it must equal the pairs after it and
    // leave room for at least the address and the checksum.
    if (bytes[0] != int(bytes.size()) - 1 || bytes[0] < address_bytes + 1) {
        *error = "count does not match: " + r;
        return false;
    }
    int sum = 0;
    for (int b : bytes)
        sum += b;
    // The checksum is the ones' complement of the other bytes' sum, so all bytes together end in
    // 0xFF: S1040010AA41 sums 0x04+0x00+0x10+0xAA+0x41 = 0xFF.
    if ((sum & 0xFF) != 0xFF) {
        *error = "checksum does not add up: " + r;
        return false;
    }
    return true;
}

void put_line(std::vector<std::uint8_t>* f, const std::string& s) {
    f->insert(f->end(), s.begin(), s.end());
    f->push_back('\r');
    f->push_back('\n');
}

} // namespace

bool build(const std::vector<std::string>& header_lines, const std::string& srecords,
           std::vector<std::uint8_t>* file, std::string* error) {
    std::vector<std::uint8_t> f;
    for (const std::string& l : header_lines) {
        // 0x1A ends the text that check sums, so a header line holding it would cut the CRC short.
        if (l.size() > 255 || l.find('\x1A') != std::string::npos) {
            *error = "a text line longer than 255 characters or holding 0x1A: " + l.substr(0, 40);
            return false;
        }
        put_line(&f, l);
    }
    int records = 0;
    for (std::string r : split_lines(srecords)) {
        // Blank lines, S0, S5, S7-S9 and any line that is not an S-record are skipped without an
        // error.
        if (r.size() < 2 || r[0] != 'S' || (r[1] != '1' && r[1] != '2' && r[1] != '3')) continue;
        for (char& c : r)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        if (!valid_record(r, error)) return false;
        if (r.size() > 255) { // the programmer reads each line into a short string
            *error = "a record longer than 255 characters: " + r.substr(0, 40);
            return false;
        }
        put_line(&f, r);
        ++records;
    }
    if (records == 0) {
        *error = "no S1, S2 or S3 records";
        return false;
    }
    // The CRC covers exactly the bytes before 0x1A, which is where check stops summing.
    std::uint16_t c = crc16(f);
    f.push_back(0x1A);
    f.push_back(std::uint8_t(c & 0xFF));
    f.push_back(std::uint8_t(c >> 8));
    *file = std::move(f);
    return true;
}

bool check(const std::vector<std::uint8_t>& file, std::uint16_t* computed) {
    std::size_t end = 0;
    std::uint16_t c = 0;
    while (end < file.size() && file[end] != 0x1A)
        c = crc16_update(c, file[end++]);
    if (computed) *computed = c;
    if (file.size() < end + 3) return false; // no 0x1A, or the CRC bytes are missing
    // The stored CRC is low byte first: bytes 0x42 0x41 after 0x1A read as 0x4142.
    return c == std::uint16_t(file[end + 1] | (file[end + 2] << 8));
}

} // namespace alg12p
