// The interface types and USB subtypes: which kind of debug interface a pod driver row is. They are
// the transports' own (and the rows'); the rest of the link asks a row what it needs instead of which
// kind it is. Only sources built with HALBROOK_POD_KINDS (link/CMakeLists.txt) may include this.
#pragma once
#ifndef HALBROOK_POD_KINDS
#error "IFACE_* and USB_* are the transports' own: ask the pod driver row (link/pod_driver.h) instead"
#endif
#include <cstdint>

namespace targetlink {

// Interface types.
inline constexpr std::uint8_t IFACE_PARALLEL = 0;
inline constexpr std::uint8_t IFACE_USB = 1;
inline constexpr std::uint8_t IFACE_SAP = 2;
// USB subtypes.
inline constexpr std::uint8_t USB_FTDI = 0;
inline constexpr std::uint8_t USB_KIT = 1;
inline constexpr std::uint8_t USB_OSBDM = 2;
inline constexpr std::uint8_t USB_NONE = 3;

} // namespace targetlink
