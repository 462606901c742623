// What the port table and the connection settings say about the ports of each family: names,
// descriptions, address texts and the user frequency entry. The driver rows point at these; a
// transport of a new family writes its own beside its driver.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "link/firmware_family.h"

namespace targetlink {

using PortNames = std::array<std::string, 3>;

// USB pods, whatever their channel: device k of the USB range.
PortNames usb_pod_port_names(int port, std::uint32_t k);
std::string usb_pod_port_description(int port, std::uint32_t k, std::uint32_t address);
std::string usb_pod_port_address_text(int port, std::uint32_t k, std::uint32_t address, bool present);
int usb_pod_frequency_entry(std::uint32_t k);
// The connection manager's speed list of the USB pods: the BDM clock of each divisor.
std::string usb_pod_speed_item(int position);

// Serial ports of the stand-alone programmers.
PortNames com_port_names(int port, std::uint32_t k);
std::string com_port_description(int port, std::uint32_t k, std::uint32_t address);
std::string com_port_address_text(int port, std::uint32_t k, std::uint32_t address, bool present);
// The connection manager's speed list of the stand-alone programmers: the shift frequency of the
// divisors 0-31, then 63, 127, ..., 4095.
std::string sap_speed_item(int position);

// Ethernet devices of the port table's lists.
PortNames ethernet_port_names(int port, std::uint32_t k);
std::string ethernet_programmer_description(int port, std::uint32_t k, std::uint32_t address);
std::string ethernet_trace_description(int port, std::uint32_t k, std::uint32_t address);
std::string ethernet_port_address_text(int port, std::uint32_t k, std::uint32_t address, bool present);

// USB devices of the stand-alone programmers' command layer (family of the range's row).
PortNames sap_usb_port_names(int port, std::uint32_t k);
std::string usb_programmer_description(int port, std::uint32_t k, std::uint32_t address);
std::string usb_trace_description(int port, std::uint32_t k, std::uint32_t address);
std::string opensda_description(int port, std::uint32_t k, std::uint32_t address);
std::string sap_usb_port_address_text(int port, std::uint32_t k, std::uint32_t address, bool present);

// A family's one frequency entry (FREQ_*), whatever the port.
template <int Entry> int fixed_frequency_entry(std::uint32_t) {
    return Entry;
}

// The USB pods' bootloader region images by pod variant (1 the FS pod, 2 the FX pod, 3 any other),
// whatever their channel.
inline constexpr RegionImage kUsbPodRegionImages[] = {
    {1, 1, "usbcxfsufbootens.????"}, {1, 2, "usbcxfxufbootens.????"}, {1, 3, "UNUSED.UUUU"},
    {4, 1, "usbcxfsufbdmens.????"},  {4, 2, "usbcxfxufbdmens.????"},  {4, 3, "UNUSED.UUUU"},
};

} // namespace targetlink
