// Algorithm files (.12P): the CRC-16 check, the keyword pass (parse_algorithm_directives), the header and
// USER= pass of LOAD_PRG, and the S-record line decoding that every pass shares.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/engine_state.h"

namespace engine {

// ---- CRC-16 of the text before the 0x1A ------------------------------------------------------------
std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte);
std::uint16_t crc16_of(std::string_view bytes);
// crc: the computed value; true when it equals the two bytes stored after the 0x1A (low byte first).
bool test_crc(std::uint16_t& crc, const std::string& file_name);
// Before init_prg touches the target: test_crc and, on a mismatch, the status line
// "WARNING - Selected .12P file has been modified. CRC16 = $xxxx" + BEL (the load carries on). A file
// that cannot be read has no CRC to judge: no warning, unreadable, after algorithm_open_failed.
enum class AlgorithmCrc { matches, modified, unreadable };
AlgorithmCrc check_algorithm_file_crc(const std::string& file_name);

// Every pass that reads the algorithm file and cannot open it (it vanished, the user may not read it)
// comes here: chalbrook writes "Error opening file: <name>" and ends the run with 11, whichever pass it
// was; in halbrook it returns and the pass fails (CM says "Error reading .12P file : <name>").
void algorithm_open_failed(const std::string& file_name);

// ---- S-record lines of an algorithm file --------------------------------------------------------------
enum class SrecStatus {
    not_data, // not an S1/S2/S3 line
    ok,
    checksum_mismatch, // decoded, but the checksum byte does not match (a warning)
    malformed,         // bad hex digit, count past the end of the line or too long for the buffer
};
struct SrecLine {
    int type = 0; // 1, 2 or 3
    std::uint32_t address = 0;
    std::uint16_t byte_count = 0;   // data bytes
    std::vector<std::uint8_t> data; // filled when decode is asked
};
inline constexpr std::size_t kMaxSrecData = 256;
SrecStatus decode_srecord_line(std::string_view line, bool decode, SrecLine& out);

// An algorithm file is a few kilobytes of text for target RAM: a larger one (a file whose data never
// reached the disk can be huge and sparse, and every pass reads it again) is refused before it is read,
// and no pass reads it.
inline constexpr std::uint64_t kMaxAlgorithmFileBytes = std::uint64_t{1} << 20;
bool algorithm_file_too_large(const std::string& file_name);

// Why the file is no algorithm file (empty when it may be one): it holds no algorithm code (an empty
// file, a .SER file, Intel HEX, ELF), or nothing but S-records without the 0x1A end-of-text mark and its CRC
// (an S-record object file, one a DOS tool ended with ^Z too), or a 0x1A that ends its text before a line
// that names a keyword or holds a record of the code (every pass would leave that line out). Judged before
// the target is touched; an edited algorithm file passes.
std::string not_an_algorithm_file(const std::string& file_name);

// The text of the file up to the 0x1A (or the end), as lines cut at 255 characters; a file that cannot
// be read goes to algorithm_open_failed (chalbrook's run ends there).
bool read_algorithm_text(const std::string& file_name, std::vector<std::string>& lines);

// ---- Keyword pass -------------------------------------------------------------------------------------
// Target operations the keyword pass uses; the link installs the real ones (and a test a fake).
class AlgorithmTarget {
public:
    virtual ~AlgorithmTarget() = default;
    virtual bool connect_target() = 0;
    virtual void set_parallel_port_idle() = 0;
    // Writes PC and SP, reads them back; the PC read back.
    virtual std::uint16_t write_and_read_pc(std::uint16_t pc) = 0;
    virtual void write_byte(std::uint32_t address, std::uint8_t value) = 0;
    virtual void write_word(std::uint32_t address, std::uint16_t value) = 0;
    virtual void write_long(std::uint32_t address, std::uint32_t value) = 0;
    virtual std::uint16_t read_word(std::uint32_t address) = 0;
    // Registers used by the timing measurement.
    virtual void read_registers() = 0;
    virtual void write_registers() = 0;
    virtual void set_timing_registers(std::uint16_t x, std::uint16_t y, std::uint16_t pc,
                                      std::uint16_t sp) = 0;
    virtual void get_xy(std::uint16_t& x, std::uint16_t& y) = 0;
    virtual void go() = 0;
    // BACKGROUND (or the OSBDM halt); false when the target did not come back into background mode.
    virtual bool halt() = 0;
    // A wait that keeps a serial link serviced.
    virtual void serviced_wait_ms(std::uint32_t ms) = 0;
    // Measure the target clock anew and re-tune the link.
    virtual void resync_target_speed(int measurements) = 0;
    // The pod's base clock, Hz: the PLL step's link delay counts it.
    virtual std::uint32_t pod_clock_base() = 0;
    virtual bool target_frequency_known() = 0;
    virtual std::uint32_t target_frequency() = 0;
};
void set_algorithm_target(AlgorithmTarget* target);
AlgorithmTarget* algorithm_target();

// Resets algorithm_directives, the range tables and the trim declaration to their start values.
void reset_algorithm_settings();
// One line that is no record of the code (no target, no status output but the verbose echo): a keyword
// line is applied. True when the line names a keyword (whether or not it read); command_error set for a
// line that does not read whole: a bad value, a keyword line out of its columns or in another case, a
// control character before or in a line's first word. Exposed for tests.
bool apply_keyword_line(const std::string& line);

bool parse_algorithm_directives();

// The first PRESERVE_RANGE= row that is not wholly in the module's memory (the ADDR_RANGE= rows, or the
// module's size when there are none); nullptr when every row is. EM could save no data from such a row
// and restore none: it would erase it.
const PreserveRow* preserve_row_outside_memory(std::uint32_t module_size);

// The keyword pass of CM over another algorithm file, for EM's look at the script ahead: its keyword
// lines applied to fresh settings (algfile, the base address, sorting, the algorithm's base in target RAM)
// as CM applies them, with nothing sent to the target and nothing written. False when CM would refuse
// the file for a line (a bad keyword line or record, a version above ours) or cannot read it.
bool apply_keywords_of_file(const std::string& file_name);

// ---- Header / USER= pass ------------------------------------------------------------------------------
// Parses one USER= line into the next user slot; false on an error (bad separator or number).
bool parse_user_line(const std::string& line);
// The USER= commands an algorithm file defines, as CM's load reads its USER= lines (a seventh is
// ignored), for EM's look at the script ahead; false when the file cannot be read or a line does not read
// (CM ends with "Error reading").
bool user_commands_of_file(const std::string& file_name, std::vector<UserCommandDef>& defs);
bool LOAD_PRG(const std::string& file_name);
// The algorithm source list (SA shows it).
const std::vector<std::string>& algorithm_source_lines();

// ---- Bounded helpers for the readers of this file ------------------------------------------------------
// Columns are 1-based; a field outside the line is empty.
std::string column_text(const std::string& line, std::size_t first, std::size_t last);
bool has_char_at(const std::string& line, std::size_t column, char c);
// Str2Long/Str2Word of "$" + field.
bool hex_field(const std::string& line, std::size_t first, std::size_t last, std::uint32_t& value);

void init_algfile();
void shutdown_algfile();

} // namespace engine
