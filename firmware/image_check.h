// The check every update path runs on its image before it erases or writes anything: the whole file is
// read and each line must be a well-formed S-record with its checksum, a count record must match the data
// records before it, there must be data and a termination record, the data must lie where the path
// writes and be no longer than those windows hold, and the image must carry the version its file name
// offers where the device reads its version from. The file is read piece by piece and the reading stops
// at the first problem, so an image of any size costs no more memory than its windows hold. Only an
// image that passes is left in the object-record store.
#pragma once

#include "engine/image_walk.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

using ImageEncoding = engine::ImageEncoding;

// Image addresses that an update path writes, both ends included.
struct ImageWindow {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
    bool needs_data = true; // at least one record must lie in it
};

// The firmware header that gives a device the version of the firmware it runs: "HBFW", the region,
// then the version (major x 100 + minor, most significant byte first).
inline constexpr std::uint8_t kFirmwareHeaderMagic[4] = {'H', 'B', 'F', 'W'};
inline constexpr std::size_t kFirmwareHeaderRegionAt = 4;
inline constexpr std::size_t kFirmwareHeaderLength = 7;
// The version a header names; none when the bytes are no header.
std::optional<std::uint16_t> firmware_header_version(const std::uint8_t* bytes);

// Where an image carries the version the device reports once it runs it, and how it is read: the
// device then runs the version its bytes name, not the one its file name offers, and a device that
// finds no version runs no firmware at all.
struct CarriedVersion {
    std::uint32_t at = 0;
    std::size_t length = 0;
    std::optional<std::uint16_t> (*read)(const std::uint8_t*) = nullptr; // null: not checked
    const char* what = "";     // what the bytes are called in the refusal line
    std::uint16_t offered = 0; // the version the file name offers
    // The region the header must name (its byte at kFirmwareHeaderRegionAt), -1: any. A device acts on
    // that byte at its start: a region pod runs an application or lets a bootloader updater take over its
    // bootloader, a stand-alone programmer runs its main area as the main firmware or as a kernel.
    int region = -1;
    // A kernel's header: its file name offers no version and it may carry none; where it carries one,
    // only its region is checked.
    bool region_only = false;
};
// The region a header names: the place its image is written to. An image written where there are no
// regions (a stand-alone programmer's kernels, an OSBDM board's firmware) names none; a stand-alone
// programmer's main firmware names the application's region, as a region pod's application does.
inline constexpr int kNoRegion = 0;
inline constexpr int kApplicationRegion = 4;
// The firmware header at `at`, which must name `offered` and, when one is given, `region`.
CarriedVersion firmware_header_at(std::uint32_t at, std::uint16_t offered, int region = -1);
// A kernel's header at `at`, which, where there is one, must name `region`.
CarriedVersion kernel_header_at(std::uint32_t at, int region);

struct ImageRule {
    std::vector<ImageWindow> windows; // none: any address
    // A record wholly outside every window is passed over and not loaded (an image that serves several
    // regions); otherwise it refuses the image. A record that reaches over a window's edge always does.
    bool others_passed_over = false;
    // The device checks the data by a length and a CRC over one unbroken run of bytes from `run_start`
    // (the length the sum of the record lengths, the CRC taken over the records as stored): then no byte
    // may be written twice, none may lie below the run, the data may not be longer than the windows
    // hold, and the run may have no hole; with `holes_between_segments` the path places its image in
    // segments, each checked as a run of its own, and checks the holes itself.
    bool checked_run = false;
    std::uint32_t run_start = 0;
    bool holes_between_segments = false;
    // The image must carry this version (checked last, when everything else holds).
    CarriedVersion version = {};
};

enum class ImageProblem {
    none,
    unreadable,        // no such file, or it cannot be read
    no_header,         // a region image without the image header
    bad_line,          // a line that is not a well-formed S-record, or whose checksum is wrong
    bad_count,         // a count record (S5, S6) that does not match the data records before it
    no_data,           // no data record at all
    no_termination,    // no S7, S8 or S9 record: the file was cut short
    outside_window,    // a record where the path does not write
    no_data_in_window, // a window that needs data holds none
    too_long,          // more data than the windows hold
    overlap,           // a byte written twice
    below_run,         // data below the run the device checks
    hole,              // a hole in that run
    no_version,        // the version the device would report is not in the image
    other_version,     // it names another version than the file name offers
    other_region,      // its header names another region than the one it is written to
};

struct ImageCheck {
    ImageProblem problem = ImageProblem::none;
    std::string reason;           // what is wrong, for the refusal line
    std::size_t good_records = 0; // records read before the problem: which of two readings fits better
    bool ok() const { return problem == ImageProblem::none; }
};

// Checks the text of an image whole.
ImageCheck check_image_text(std::string_view text, const ImageRule& rule);

// Reads the file (its name found without regard to case), checks it and, only when it passes, leaves its
// records that lie in the windows in the object-record store (nothing when it is refused).
ImageCheck load_checked_image(const std::string& file, ImageEncoding encoding, const ImageRule& rule);

// The status line of a refused image: "Refused firmware image FILE: REASON."
std::string refusal_line(const std::string& file, const ImageCheck& check);

} // namespace firmware
