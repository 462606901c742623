// The .12P generator: CRC-16 check values, file layout, regeneration of the demo algorithms, and the
// demo algorithms running on the simulated target.
#include "host.h"
#include "tools/alg12p/alg12p.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

using namespace podsim_test;
namespace fs = std::filesystem;

namespace {

Bytes bytes_of(const std::string& s) {
    // Copies the characters as bytes, without a terminator.
    return Bytes(s.begin(), s.end());
}

Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as empty, which the regeneration test catches with
    // ASSERT_FALSE(fresh.empty()).
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the generator program; returns its exit code and what it printed.
int run_tool(const std::string& args, std::string* out) {
    // Bounded and without input: a stuck tool fails the test instead of holding it.
    std::string cmd = "timeout 60 " + std::string(ALG12P_PATH) + " " + args + " </dev/null";
    // popen in "r" mode captures only the tool's standard output; stderr is not part of *out.
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return -1;
    char buf[256];
    out->clear();
    // fgets reads at most 255 characters per call, and each piece is appended, so longer lines
    // come through whole.
    while (std::fgets(buf, sizeof buf, f))
        *out += buf;
    int status = ::pclose(f);
    // Both a failed popen and a child that did not exit normally give -1, so neither can pass as
    // exit code 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Alg12p, Crc16CheckValuesAndAgreementWithTheSimulator) {
    struct Case {
        Bytes text;
        std::uint16_t crc;
        const char* printed; // by "alg12p crc TEXT"
    } cases[] = {
        {bytes_of("123456789"), 0xBEEF, "BEEF\n"},
        {bytes_of("abc"), 0x1EE4, "1EE4\n"},
        {{'a', 'b', 'c', 0, 0}, 0x9DD6, nullptr}, // the usual XMODEM value only after two zero bytes
        {{}, 0x0000, nullptr},
    };
    for (const auto& c : cases) {
        std::string name(c.text.begin(), c.text.end());
        EXPECT_EQ(alg12p::crc16(c.text), c.crc) << name;
        // Only cases with printed text run the tool. The zero-byte and empty inputs cannot be
        // passed as a command-line argument.
        if (!c.printed) continue;
        std::string out;
        EXPECT_EQ(run_tool("crc " + name, &out), 0) << name;
        EXPECT_EQ(out, c.printed) << name;
    }
    // The bytes follow i*31 + i/8 truncated to 8 bits. For example, i=9 gives 279+1=280, stored as
    // 24. Comparing the two implementations on this input covers far more than the short cases.
    Bytes data(1000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 31 + (i >> 3));
    EXPECT_EQ(alg12p::crc16(data), podsim::crc16(data.data(), data.size()));
}

TEST(Alg12p, BuildWritesTextRecordsEndByteAndCrcLowFirst) {
    // The input mixes LF and CRLF endings. The S0 and S9 records are left out of the expected
    // text, and every kept line ends in CRLF.
    std::string srec = "S00600004844521B\nS1051000AABB85\r\nS9031000EC\n";
    Bytes f;
    std::string error;
    ASSERT_TRUE(alg12p::build({"Header", "RUNNING_ALGORITHM"}, srec, &f, &error)) << error;
    std::string text = "Header\r\nRUNNING_ALGORITHM\r\nS1051000AABB85\r\n";
    // The file is the text, one end byte 0x1A, then two CRC bytes.
    ASSERT_EQ(f.size(), text.size() + 3);
    EXPECT_EQ(std::string(f.begin(), f.begin() + std::ptrdiff_t(text.size())), text);
    EXPECT_EQ(f[text.size()], 0x1A);
    // The CRC covers only the text, not the end byte, and is stored low byte first.
    std::uint16_t crc = alg12p::crc16(bytes_of(text));
    EXPECT_EQ(f[text.size() + 1], crc & 0xFF);
    EXPECT_EQ(f[text.size() + 2], crc >> 8);
    std::uint16_t computed = 0;
    EXPECT_TRUE(alg12p::check(f, &computed));
    EXPECT_EQ(computed, crc);
    // Swapped CRC bytes, a missing end byte and a changed character all fail the check.
    Bytes swapped = f;
    std::swap(swapped[text.size() + 1], swapped[text.size() + 2]);
    EXPECT_FALSE(alg12p::check(swapped, nullptr));
    // This copy keeps only the text, dropping the end byte and both CRC bytes.
    Bytes no_end(f.begin(), f.begin() + std::ptrdiff_t(text.size()));
    EXPECT_FALSE(alg12p::check(no_end, nullptr));
    Bytes edited = f;
    // Changes the leading 'H' of "Header" to 'h', inside the CRC-covered text.
    edited[0] = 'h';
    EXPECT_FALSE(alg12p::check(edited, nullptr));
}

TEST(Alg12p, MalformedInputIsRefused) {
    struct Case {
        std::vector<std::string> header;
        std::string srec;
    } cases[] = {
        {{}, "S1051000AABB86\n"},                      // checksum
        {{}, "S1061000AABB85\n"},                      // count
        {{}, "S1051000AAXB85\n"},                      // not hexadecimal
        {{}, "S9031000EC\n"},                          // no data records
        {{std::string(256, 'x')}, "S1051000AABB85\n"}, // line too long for the reader
        {{},
         "S18510001111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
         "111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111111"
         "1111111111111111111111111111111111111111111111111111111111111111111111C8\n"}, // record too long for
                                                                                        // the reader
    };
    for (const auto& c : cases) {
        Bytes f;
        std::string error;
        EXPECT_FALSE(alg12p::build(c.header, c.srec, &f, &error)) << c.srec;
        // Every refusal must also come with a non-empty error message.
        EXPECT_FALSE(error.empty());
    }
}

TEST(Alg12p, DemoAlgorithmsRegenerateByteForByte) {
    // The process id in the directory name keeps concurrent runs apart. The directory is cleared
    // before use and removed at the end.
    fs::path out = fs::temp_directory_path() / ("alg12p_" + std::to_string(::getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    std::string cmd = "timeout 120 " + std::string(HALBROOK_SOURCE_DIR) +
                      "/tools/alg12p/make_demo_algorithms.sh " + out.string() + " " + ALG12P_PATH +
                      " </dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (const char* name : {"DEMO_TF.12P", "DEMO_MB.12P"}) {
        Bytes fresh = read_file(out / name);
        Bytes committed = read_file(fs::path(HALBROOK_SOURCE_DIR) / "data" / name);
        ASSERT_FALSE(fresh.empty()) << name;
        // The regenerated file must equal the committed one byte for byte. Both the library check
        // and the tool's check (exit 0 and " ok") must accept the committed copy.
        EXPECT_EQ(fresh, committed) << name;
        EXPECT_TRUE(alg12p::check(committed, nullptr)) << name;
        std::string printed;
        std::string committed_path = (fs::path(HALBROOK_SOURCE_DIR) / "data" / name).string();
        EXPECT_EQ(run_tool("check " + committed_path, &printed), 0) << printed;
        EXPECT_NE(printed.find(" ok"), std::string::npos) << printed;
    }
    Bytes edited = read_file(out / "DEMO_MB.12P");
    // Flipping one bit of the first byte, which lies inside the CRC-covered text, must make the
    // tool exit 1 and print MISMATCH.
    edited[0] ^= 0x20;
    std::ofstream(out / "edited.12P", std::ios::binary)
        .write(reinterpret_cast<const char*>(edited.data()), std::streamsize(edited.size()));
    std::string printed;
    EXPECT_EQ(run_tool("check " + (out / "edited.12P").string(), &printed), 1) << printed;
    EXPECT_NE(printed.find("MISMATCH"), std::string::npos) << printed;
    fs::remove_all(out);
}

class DemoAlgorithms : public SimFixture {
protected:
    // Loads the S1 records of an algorithm file into target RAM; returns the first record's address.
    std::uint16_t load_algorithm(const char* name) {
        Bytes file = read_file(fs::path(HALBROOK_SOURCE_DIR) / "data" / name);
        std::string text(file.begin(), file.end());
        // Cutting at the end byte keeps the CRC bytes out of the line split. With no 0x1A, find
        // returns npos and the whole text is kept.
        text = text.substr(0, text.find('\x1A'));
        std::uint16_t first = 0;
        bool seen = false;
        for (const std::string& line : alg12p::split_lines(text)) {
            // rfind with position 0 is a prefix test, so only lines starting with "S1" are loaded.
            if (line.rfind("S1", 0) != 0) continue;
            // The count covers the 2 address bytes and the 1 checksum byte as well as the data, so
            // there are count-3 data bytes. For example, S1051000AABB85 writes AA BB at 0x1000;
            // the checksum is neither written nor verified here.
            int count = std::stoi(line.substr(2, 2), nullptr, 16);
            auto address = std::uint16_t(std::stoi(line.substr(4, 4), nullptr, 16));
            Bytes data;
            for (int i = 0; i < count - 3; ++i)
                data.push_back(std::uint8_t(std::stoi(line.substr(8 + 2 * i, 2), nullptr, 16)));
            write_block(address, data);
            // Only the first S1 record sets the return value, which stays 0 when the file has
            // none.
            if (!seen) first = address;
            seen = true;
        }
        return first;
    }
    std::uint32_t long_at(std::uint16_t a) {
        // The high word is read from a and the low word from a+2, giving a big-endian 32-bit
        // value.
        return (std::uint32_t(read_word(a)) << 16) | read_word(std::uint16_t(a + 2));
    }
};

TEST_F(DemoAlgorithms, TableFunctionAlgorithmRunsItsRealCodeAndItsTraps) {
    std::uint16_t base = load_algorithm("DEMO_TF.12P");
    ASSERT_EQ(base, 0x1000);
    // The long at base is used as the stack pointer, and entry e's address is the long at
    // base+4*e.
    std::uint16_t sp = std::uint16_t(long_at(base));
    auto entry = [&](int e) { return std::uint16_t(long_at(std::uint16_t(base + 4 * e))); };
    // Page select is CPU12 code: linear 0x0E4000 is page 0x39.
    write_word(sp - 2, 0x000E);
    podsim::set_registers(pod, podsim::CpuRegisters{entry(16), sp, 0, 0x4000, 0, 0xD0});
    go();
    clock.advance(100);
    EXPECT_EQ(status(), 0xC0);
    EXPECT_EQ(podsim::read_cpu(pod, 0x0030), 0x39);
    // Timing: X comes back pointing at one word.
    podsim::set_registers(pod, podsim::CpuRegisters{entry(14), sp, 2, 3, 0x1234, 0xD0});
    go();
    clock.advance(100);
    EXPECT_EQ(podsim::registers(pod).d, 0);
    EXPECT_EQ(podsim::read_cpu_block(pod, podsim::registers(pod).x, 2), (Bytes{0x00, 0x10})); // odd address
    // Program through the trap at entry 10, the paged convention.
    write_block(std::uint16_t(long_at(base + 4)), {0xDE, 0xAD});
    write_word(sp - 2, 0x000F);
    podsim::set_registers(
        pod, podsim::CpuRegisters{entry(10), sp, std::uint16_t(long_at(base + 4)), 0xFFFE, 2, 0xD0});
    go();
    EXPECT_EQ(podsim::registers(pod).d, 0);
    EXPECT_EQ(podsim::flash_block(pod, 0xFFFFE, 2), (Bytes{0xDE, 0xAD}));
    EXPECT_TRUE(podsim::violations(pod).empty());
}

TEST_F(DemoAlgorithms, RunningAlgorithmAnswersTheEnableCommand) {
    std::uint16_t base = load_algorithm("DEMO_MB.12P");
    // The header longs at 0x0C, 0x10 and 0x14 are read as the entry, the slot and its size. The
    // control field is at slot+size+0x10 and the results start at slot+size+0x14.
    std::uint16_t slot = std::uint16_t(long_at(base + 0x10));
    std::uint16_t size = std::uint16_t(long_at(base + 0x14));
    set_reg(0x43, std::uint16_t(long_at(base + 0x0C)));
    go();
    // The 64-byte command block is zeroed before the code word 1 is written in the field's second
    // word.
    write_block(std::uint16_t(slot + size), Bytes(64, 0));
    write_word(std::uint16_t(slot + size + 0x10), 0);
    write_word(std::uint16_t(slot + size + 0x12), 1);
    EXPECT_EQ(read_word(std::uint16_t(slot + size + 0x10)) >> 8, 0x00);
    // Reads the byte at +0x14, the low byte of the little-endian first result.
    EXPECT_EQ(read_word(std::uint16_t(slot + size + 0x14)) >> 8, 10) << "capability count";
}

} // namespace
