/*
 * Reads the debug part of a MAP file from bytes that are already in memory. The bytes hold a
 * marker byte, a list of source file names and then address records, and each record may add a
 * line and a symbol. The reading stops at the first error code, or when the view runs out inside a
 * record.
 */
#include "objfiles/readers/map_debug.h"

#include "objfiles/debuginfo/debug_records.h"
#include "objfiles/load_context.h"
#include "objfiles/readers/byte_view.h"
#include "objfiles/readers/srec_reader.h"

#include <stdexcept>

namespace objfiles {

namespace {

constexpr std::uint8_t kMapHeaderEnd = 0x1A;

// Returns the error code; a view that ends inside a record throws ByteViewOverrun.
std::uint8_t read_records(ByteView& in) {
    // The marker and the 2-byte value are both read before the check, so fewer than 3 bytes give
    // TRUNCATED and not a header error.
    const std::uint8_t marker = in.u8();
    in.read_uint(2, true); // a value the MAP writer stores and nothing reads
    if (marker != kMapHeaderEnd) return SREC_ERR_MAP_HEADER;
    const std::uint8_t names = in.u8();
    // The file names are added in their stored order, up to 255 of them.
    for (unsigned i = 0; i < names; ++i)
        if (!ADD_DEBUG_FILE(in.read_cstring(DEBUG_NAME_MAX))) return SREC_ERR_FILES_SPACE;
    while (!in.at_end()) {
        const auto address = static_cast<std::uint32_t>(in.read_uint(4, false));
        const std::uint8_t file = in.u8();
        const auto line = static_cast<std::uint32_t>(in.read_uint(2, true));
        const std::string name = in.read_cstring(DEBUG_NAME_MAX);
        if (file != 0 && line != 0 && !PUT_DEBUG_LINE(address, file, line)) return SREC_ERR_LINE_SPACE;
        if (name.empty()) continue;
        // A symbol's scope covers every 32-bit address.
        if (!PUT_DEBUG_SYMBOL(0, 1, 0, nullptr, 0, 0xFFFFFFFF, address, {}, name, nullptr))
            return SREC_ERR_SYMBOL_SPACE;
        DebugSymbol* symbol = get_last_debug_symbol();
        if (!symbol || !PUT_DEBUG_ADDRESS(address, symbol)) return SREC_ERR_SYMBOL_SPACE;
    }
    return 0;
}

} // namespace

// Records put before an overrun or a space error stay in the database.
void read_map_debug_bytes(const std::vector<std::uint8_t>& bytes) {
    set_load_error_code(0);
    ByteView in(bytes.data(), bytes.size());
    try {
        set_load_error_code(read_records(in));
    } catch (const ByteViewOverrun&) {
        set_load_error_code(SREC_ERR_MAP_TRUNCATED);
    }
}

// Reads from the file's current position to its end, in 4096-byte pieces. A stream error throws
// rather than setting an error code.
void read_map_debug_records(std::FILE* map_file) {
    set_load_error_code(0);
    if (!map_file) return;
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, map_file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    if (std::ferror(map_file)) throw std::runtime_error("I/O error reading the MAP file");
    read_map_debug_bytes(bytes);
}

} // namespace objfiles
