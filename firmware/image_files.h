// Firmware image files beside the program: names matched case-blind against a pattern with "?" and
// "*", the version read from the extension, the newest safe file of a pattern.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace firmware {

// Case-blind match of a whole name against a pattern: "*" is any run of characters; "?" is one
// character, except that a run of "?" at the end of the pattern or before a "." stands for up to that
// many ("corvexens.???" matches "corvexens.31").
bool wildcard_match(std::string_view pattern, std::string_view name);

// The extension (text after the last ".") as a decimal version 1..65535; nothing for any other text.
std::optional<std::uint16_t> version_from_name(const std::string& name);

// 310 -> "3.10", 304 -> "3.04".
std::string version_text(std::uint16_t version);

// The files of the pattern's folder whose names match its last part, sorted by name (full paths).
std::vector<std::string> list_matching_files(const std::string& pattern_path);

// An image file of a fixed name (a kernel), found as the searches find theirs: without regard to case,
// the first in name order that image_file_is_safe takes, else the first; the name as given when none
// matches.
std::string find_image_file(const std::string& path);

struct ImageSearch {
    std::uint16_t version = 0; // 0: nothing found
    std::string file;
};
// The newest image of the pattern: the highest version above 0, the first listed on a tie. A file
// that image_file_is_safe refuses is skipped with a status line naming it.
ImageSearch search_image_pattern(const std::string& pattern_path);
// A line for the status lines and the trace log.
void status_and_trace(const std::string& line);

// The images in the program folder that an update of any family may read: the files of every family's
// patterns (targetlink::firmware_image_patterns) whose extension is a version, found as the searches find
// theirs, without regard to case.
std::vector<std::string> program_folder_images();

// Each refused file is named once per run; the firmware module's start forgets them.
void reset_skipped_image_reports();

} // namespace firmware
