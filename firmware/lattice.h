// Logic-device programming of the parallel pod through the Lattice library. Dormant: the switch is
// never set, so neither program loads the library or reads corvex.env. The library is a plug-in taken
// only by absolute path from the program folder.
#pragma once
#include "firmware/pld_step.h"

#include <cstdint>
#include <string>

#include "firmware/lattice_api.h"

namespace firmware {

// Off for the whole run of either program; nothing sets it.
bool pld_programming_enabled();

// ---- the library binding ----
bool load_lattice_library(const std::string& dll_name);
void unload_lattice_library();
bool lattice_library_loaded();
// 0 when no entry point is bound (nothing is called).
std::uint16_t lattice_prog_main(pld_read_port_fn a1, pld_write_port_fn a2, pld_delay_fn a3,
                                pld_clock_pulses_fn a4, pld_get_byte_fn a5);

// ---- the pod side of the callbacks (link-backed by default; tests install fakes) ----
class PldPort {
public:
    virtual ~PldPort() = default;
    virtual void write_port(std::uint8_t value) = 0;       // 0x07, base + 17, value
    virtual void clock_pulses(std::uint8_t count) = 0;     // 0x07, base + 18, count
    virtual std::uint16_t read_port_word() = 0;            // the pod word at pod address 8
    virtual void delay_ms(std::uint16_t milliseconds) = 0; // a busy wait on the clock
};
void set_pld_port(PldPort* port); // nullptr: the link
PldPort& pld_port();

// ---- the callbacks (C calling convention; no exception leaves them) ----
extern "C" {
std::uint8_t pld_read_port() noexcept;
void pld_write_port(std::uint32_t unused, std::uint32_t value) noexcept;
void pld_delay(std::uint16_t milliseconds) noexcept;
void pld_clock_pulses(std::uint16_t count) noexcept;
std::uint16_t pld_get_byte() noexcept;
}

// ---- the data file ----
bool pld_open_data_file(const std::string& name);
void pld_close_data_file();

// The byte-wise scrambling of corvex.env: state carried from byte to byte, reset after the header.
struct PldScrambler {
    std::uint8_t key = 0x5A;
    std::uint8_t step = 0x3B;
    std::uint8_t descramble(std::uint8_t stored);
    std::uint8_t scramble(std::uint8_t data); // the inverse, for making data files
};
inline constexpr std::size_t PLD_HEADER_BYTES = 50;

// Progress of a run: a port write counts 1, a clock pulse 2; a text every 4000.
struct PldProgress {
    std::int32_t counter = 0;
    std::int32_t quotient = 0;
};
PldProgress& pld_progress();

// The programming step: its texts on the progress window's status line. false: the update fails
// (the caller shows the failure result). An exception raised inside a callback is carried across the
// library and rethrown here.
bool run_pld_programming_step();

void init_lattice();
void shutdown_lattice();

} // namespace firmware
