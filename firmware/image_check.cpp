#include "firmware/image_check.h"

#include "engine/image_walk.h"
#include "firmware/bootloader.h"
#include "firmware/image_files.h"
#include "firmware/region_update.h"
#include "objfiles/readers/srec_line.h"
#include "platform/paths.h"
#include "platform/script_blanks.h"
#include "platform/text_lines.h"

#include <algorithm>
#include <functional>
#include <optional>

namespace firmware {

namespace {

std::string address_text(std::uint32_t a) {
    return "$" + hex8_text(a);
}

std::string line_problem(std::size_t line, objfiles::SRecordStatus status) {
    const std::string at = "line " + std::to_string(line);
    switch (status) {
    case objfiles::SRecordStatus::bad_checksum:
        return at + " has a wrong checksum";
    case objfiles::SRecordStatus::bad_hex:
        return at + " holds a character that is not a hexadecimal digit";
    case objfiles::SRecordStatus::truncated:
        return at + " is shorter than its count says";
    case objfiles::SRecordStatus::count_too_small:
        return at + " has a count too small for its address";
    default:
        return at + " is not an S-record";
    }
}

// A line of blanks alone, any blank a script takes; a line that begins with one is refused as no record.
bool blank(std::string_view line) {
    return platform::skip_script_blanks(line, 0) == line.size();
}

// Why a line that is not blank is no record of the image (nullopt: it is `rec`).
std::optional<std::string> record_line_problem(const std::string& line, std::size_t line_number,
                                               objfiles::SRecordLine& rec) {
    // The loader takes only lines that begin with "S": anything else would be a record lost.
    if (line.empty() || line[0] != 'S')
        return line_problem(line_number, objfiles::SRecordStatus::not_a_record);
    const objfiles::SRecordStatus status = objfiles::parse_srecord_line(line, rec, true);
    if (status != objfiles::SRecordStatus::ok) return line_problem(line_number, status);
    // The record is its count's length: text after it (a control character, a second record) would be
    // passed over.
    if (platform::skip_script_blanks(line, 4 + 2 * std::size_t{rec.count}) != line.size())
        return "line " + std::to_string(line_number) + " holds more than its record";
    return std::nullopt;
}

// Where a data record lies against the path's windows.
enum class Place { inside, across_edge, outside };
Place place_of(const ImageRule& rule, std::uint32_t first, std::uint64_t last, std::vector<bool>& has_data) {
    if (rule.windows.empty()) return Place::inside;
    bool touches = false;
    for (std::size_t i = 0; i < rule.windows.size(); ++i) {
        const ImageWindow& w = rule.windows[i];
        if (first >= w.first && last <= w.last) {
            has_data[i] = true;
            return Place::inside;
        }
        touches = touches || (first <= w.last && last >= w.first);
    }
    return touches ? Place::across_edge : Place::outside;
}

std::string window_text(const ImageWindow& w) {
    return address_text(w.first) + "-" + address_text(w.last);
}

std::string windows_text(const ImageRule& rule) {
    std::string text;
    for (const ImageWindow& w : rule.windows)
        text += (text.empty() ? "" : " or ") + window_text(w);
    return text;
}

ImageCheck problem(ImageProblem kind, std::string reason, std::size_t good) {
    return {kind, std::move(reason), good};
}

struct RunRecord {
    std::uint32_t address = 0;
    std::uint32_t length = 0;
    std::size_t line = 0;
};

// The bytes the windows hold (from the start of the checked run on); none for no windows.
std::uint64_t run_capacity(const ImageRule& rule) {
    std::uint64_t n = 0;
    for (const ImageWindow& w : rule.windows) {
        const std::uint32_t first = std::max(w.first, rule.run_start);
        if (first <= w.last) n += std::uint64_t{w.last} - first + 1;
    }
    return n;
}

// The records of the checked run, in address order: nothing below its start, no byte twice, no hole.
ImageCheck check_run(std::vector<RunRecord>& records, const ImageRule& rule, std::size_t good) {
    std::stable_sort(records.begin(), records.end(),
                     [](const RunRecord& a, const RunRecord& b) { return a.address < b.address; });
    std::uint64_t end = rule.run_start; // where the run has come to
    const RunRecord* last = nullptr;
    for (const RunRecord& r : records) {
        const std::string at =
            "the record of line " + std::to_string(r.line) + " at " + address_text(r.address);
        if (r.address < rule.run_start)
            return problem(ImageProblem::below_run,
                           at + " lies below " + address_text(rule.run_start) +
                               ", where the device's check begins",
                           good);
        if (r.address < end && last)
            return problem(ImageProblem::overlap,
                           at + " writes bytes that the record of line " + std::to_string(last->line) +
                               " at " + address_text(last->address) + " writes too",
                           good);
        if (r.address > end && (!last || !rule.holes_between_segments))
            return problem(ImageProblem::hole,
                           "its data leaves a hole at " + address_text(static_cast<std::uint32_t>(end)) +
                               "-" + address_text(r.address - 1) + " in the run the device checks from " +
                               address_text(rule.run_start),
                           good);
        end = std::uint64_t{r.address} + r.length;
        last = &r;
    }
    return {ImageProblem::none, {}, good};
}

// The bytes where the image carries its version, as the device holds them once it is written (0xFF
// where no record writes).
struct CarriedBytes {
    explicit CarriedBytes(const CarriedVersion& v) : version(v), bytes(v.read ? v.length : 0, 0xFF) {}
    void take(std::uint32_t address, const std::uint8_t* data, std::size_t n) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::uint64_t at = std::uint64_t{version.at} + i;
            if (at >= address && at < std::uint64_t{address} + n) bytes[i] = data[at - address];
        }
    }
    const CarriedVersion& version;
    std::vector<std::uint8_t> bytes;
};

// "region 4 (Application)", "region 0 (none)"; a number the bootloader commands do not know is given
// alone.
std::string region_text(int region) {
    const std::string number = "region " + std::to_string(region);
    if (region == kNoRegion) return number + " (none)";
    return region >= 1 && region <= 6 ? number + " (" + region_name(region) + ")" : number;
}

// The device runs the version the image carries: it must be there, name the region it is written to
// (where a region is asked for) and be the version the file name offers.
ImageCheck check_version(const CarriedBytes& carried, std::size_t good) {
    const CarriedVersion& v = carried.version;
    if (!v.read) return {ImageProblem::none, {}, good};
    const std::optional<std::uint16_t> named = v.read(carried.bytes.data());
    if (!named && v.region_only) return {ImageProblem::none, {}, good};
    if (!named)
        return problem(ImageProblem::no_version,
                       std::string("it carries no ") + v.what + " at " + address_text(v.at) +
                           ", so the device would run no firmware",
                       good);
    if (v.region >= 0 && carried.bytes.size() > kFirmwareHeaderRegionAt &&
        carried.bytes[kFirmwareHeaderRegionAt] != v.region)
        return problem(ImageProblem::other_region,
                       "it carries " + region_text(carried.bytes[kFirmwareHeaderRegionAt]) + " in its " +
                           v.what + ", not " + region_text(v.region) + " where it is written",
                       good);
    if (!v.region_only && *named != v.offered)
        return problem(ImageProblem::other_version,
                       "it carries version " + version_text(*named) + " in its " + v.what + ", not " +
                           version_text(v.offered) + " as its file name offers",
                       good);
    return {ImageProblem::none, {}, good};
}

// The check over the image's lines, in one reading; `take`, when given, gets every line the check
// accepted but the data records it passes over (the loader), and false from it stops the reading.
ImageCheck check_lines(engine::ImageLines& lines, const ImageRule& rule,
                       const std::function<bool(const std::string&)>& take) {
    std::vector<bool> has_data(rule.windows.size(), false);
    std::size_t line_number = 0, good = 0;
    std::uint32_t data_records = 0, records_with_data = 0;
    bool terminated = false;
    std::vector<RunRecord> run;
    CarriedBytes carried(rule.version);
    std::uint64_t window_bytes = 0;
    const std::uint64_t capacity = run_capacity(rule);
    std::string line;
    std::string mark_line; // the line whose ^Z may be the DOS end-of-file mark, as it stands
    platform::EndOfFileMark end_mark;
    while (lines.next(line)) {
        ++line_number;
        std::string_view text = line;
        switch (platform::take_end_of_file_mark(text, line_number, end_mark)) {
        case platform::EndMarkLine::mark:
            mark_line = line;
            line.resize(text.size());
            break;
        case platform::EndMarkLine::after_mark:
            continue;
        case platform::EndMarkLine::not_the_end: {
            // More of the file after the ^Z: it was no end mark, and its line is judged with it.
            objfiles::SRecordLine rec;
            return problem(
                ImageProblem::bad_line,
                record_line_problem(mark_line, end_mark.line, rec)
                    .value_or("line " + std::to_string(end_mark.line) + " holds a control character"),
                good);
        }
        case platform::EndMarkLine::text:
            break;
        }
        if (blank(line)) continue;
        objfiles::SRecordLine rec;
        if (std::optional<std::string> why = record_line_problem(line, line_number, rec))
            return problem(ImageProblem::bad_line, *why, good);
        bool passed_over = false;
        switch (rec.type) {
        case '1':
        case '2':
        case '3': {
            ++data_records;
            if (rec.data_count == 0) break;
            ++records_with_data;
            const std::uint64_t last = std::uint64_t{rec.address} + rec.data_count - 1;
            const Place p = place_of(rule, rec.address, last, has_data);
            if (p == Place::across_edge || (p == Place::outside && !rule.others_passed_over))
                return problem(ImageProblem::outside_window,
                               "the record of line " + std::to_string(line_number) + " at " +
                                   address_text(rec.address) + " lies outside " + windows_text(rule),
                               good);
            passed_over = p == Place::outside;
            if (passed_over) break;
            carried.take(rec.address, rec.data.data(), rec.data_count);
            if (rule.windows.empty()) break;
            // Counted as it comes: an image many times too big is refused without being read on.
            window_bytes += rec.data_count;
            if (window_bytes > capacity)
                return problem(ImageProblem::too_long,
                               "its data is longer than the " + std::to_string(capacity) + " bytes of " +
                                   windows_text(rule) +
                                   (rule.checked_run ? " from " + address_text(rule.run_start) : ""),
                               good);
            if (rule.checked_run) run.push_back({rec.address, rec.data_count, line_number});
            break;
        }
        case '5':
        case '6': {
            // The count of the data records before it, in as many bits as its address field holds.
            const std::uint32_t mask = rec.type == '5' ? 0xFFFFu : 0xFFFFFFu;
            if ((data_records & mask) != rec.address)
                return problem(ImageProblem::bad_count,
                               "the record count of line " + std::to_string(line_number) + " is " +
                                   std::to_string(rec.address) + ", but " + std::to_string(data_records) +
                                   " data records come before it",
                               good);
            break;
        }
        case '7':
        case '8':
        case '9':
            terminated = true;
            break;
        default:
            break;
        }
        if (take && !passed_over && !take(line))
            return {ImageProblem::unreadable, "it cannot be loaded", good};
        ++good;
    }
    if (lines.read_failed()) return {ImageProblem::unreadable, "it cannot be read", good};
    if (records_with_data == 0) return problem(ImageProblem::no_data, "it holds no data records", good);
    if (!terminated)
        return problem(ImageProblem::no_termination, "it has no termination record (S7, S8 or S9)", good);
    for (std::size_t i = 0; i < rule.windows.size(); ++i)
        if (rule.windows[i].needs_data && !has_data[i])
            return problem(ImageProblem::no_data_in_window,
                           "it holds no data for " + window_text(rule.windows[i]), good);
    if (rule.checked_run) {
        const ImageCheck ran = check_run(run, rule, good);
        if (!ran.ok()) return ran;
    }
    return check_version(carried, good);
}

} // namespace

std::optional<std::uint16_t> firmware_header_version(const std::uint8_t* bytes) {
    if (!std::equal(std::begin(kFirmwareHeaderMagic), std::end(kFirmwareHeaderMagic), bytes)) return {};
    return static_cast<std::uint16_t>((bytes[5] << 8) | bytes[6]);
}

CarriedVersion firmware_header_at(std::uint32_t at, std::uint16_t offered, int region) {
    return {at, kFirmwareHeaderLength, &firmware_header_version, "firmware header", offered, region};
}

CarriedVersion kernel_header_at(std::uint32_t at, int region) {
    CarriedVersion v = firmware_header_at(at, 0, region);
    v.region_only = true;
    return v;
}

ImageCheck check_image_text(std::string_view text, const ImageRule& rule) {
    engine::ImageLines lines(text);
    return check_lines(lines, rule, {});
}

ImageCheck load_checked_image(const std::string& file, ImageEncoding encoding, const ImageRule& rule) {
    // What an earlier load left in the store is never taken for this image.
    engine::clear_object_image();
    const std::optional<std::string> found = platform::find_file_case_blind(file);
    if (!found) return {ImageProblem::unreadable, "it cannot be read", 0};
    engine::ImageLines lines(*found, encoding);
    if (!lines.opened()) return {ImageProblem::unreadable, "it cannot be read", 0};
    if (!lines.header_found()) return {ImageProblem::no_header, "it does not begin with the image header", 0};
    // Checked and loaded in the same reading, so that what is loaded is what was checked.
    engine::begin_image_load();
    ImageCheck check = check_lines(lines, rule, &engine::load_image_line);
    if (check.ok() && !engine::end_image_load()) check = {ImageProblem::unreadable, "it cannot be loaded", 0};
    if (!check.ok()) engine::clear_object_image();
    return check;
}

std::string refusal_line(const std::string& file, const ImageCheck& check) {
    return "Refused firmware image " + file + ": " + check.reason + ".";
}

} // namespace firmware
