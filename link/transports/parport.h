// The parallel-port cable and pods, and the PCI BDM card that offers the same three registers: register
// access, the byte handshake with the pod (data bytes, the execute byte with its long wait, reply words
// as nibbles) and the pod reset at identification. The port's registers are reached through
// platform::PortIo (ppdev) and only for a port the kernel lists.
#pragma once
#include <cstdint>

namespace targetlink {

// The PCI BDM card's registers. No card driver exists on Linux: the default backend finds no card, and
// the port scan asks it as it would ask a real one.
class CardAccess {
public:
    virtual ~CardAccess() = default;
    // Card k (1..6): present, with its four resource values.
    virtual bool find(int k, std::uint32_t resources[4]) = 0;
    // Makes the card with these resources the one the register accesses reach.
    virtual void select(const std::uint32_t resources[4]) = 0;
    // The card's first register (region 3) and its second, the port register (region 4).
    virtual void write_region3(std::uint32_t value) = 0;
    virtual void write_region4(std::uint32_t value) = 0;
    virtual std::uint32_t read_region4() = 0;
};
void set_card_access(CardAccess* card); // null: back to the default (no card driver)
CardAccess& card_access();

// The PCI card's register shadows (the open port itself is its channel's).
struct LptState {
    // The data and control registers as last written.
    std::uint8_t lpt_data_shadow = 0xFF, lpt_control_shadow = 0xFF;
    bool lpt_data_written = false, lpt_control_written = false;
};
LptState& lpt_state();
void init_lpt();
void shutdown_lpt(); // releases the claimed port, if a channel still holds it
// Marks the PCI card's register shadows empty (BDM layer initialisation).
void lpt_clear_shadows();

// Base address of LPTn (1..3) as the kernel lists it; 0 when there is none.
std::uint32_t lpt_detect_base(int n);
// The kernel's number of the parallel port with this base, -1 when no port has it.
int lpt_known_port(std::uint32_t base);

// Register access at base + 0/1/2 of the open port. Addresses of 0x40 and below are never touched
// (reads give 0), nor any address of a port the kernel does not list.
std::uint8_t lpt_read_port_byte(std::uint32_t address);
void lpt_write_port_byte(std::uint32_t address, std::uint8_t value);

// The reply byte of two status readings (A first, B second).
std::uint8_t lpt_reply_byte(std::uint8_t a, std::uint8_t b);

// The handshakes; each does nothing while HS_ERROR is 0 and leaves it 0 when the pod does not answer.
void lpt_send_byte(std::uint8_t b);
void lpt_execute_byte(std::uint8_t b, int timeout_ms);
void lpt_read_reply_word();
// The pod's reset at identification, with `boot_select` on the data lines while it is held.
void lpt_reset_pod(std::uint8_t boot_select);

} // namespace targetlink
