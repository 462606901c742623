/*
 * Finds firmware image files by wildcard pattern and ranks them by the version in their extension.
 * list_matching_files reads one folder, keeps the names that wildcard_match accepts and sorts the
 * full paths. find_image_file and search_image_pattern build on that list and filter each file
 * through image_file_is_safe; program_folder_images builds on it without that filter.
 * search_image_pattern reports refusals at most once per file, through the shared g_reported set,
 * until reset_skipped_image_reports clears it. compare_version_texts is separate and orders dotted
 * version strings part by part.
 */
#include "firmware/image_files.h"

#include "firmware/procedures.h"
#include "link/firmware_family.h"
#include "platform/paths.h"
#include "platform/program_folder.h"
#include "platform/script_blanks.h"
#include "shell/status.h"
#include "shell/strings.h"
#include "shell/trace.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>
#include <cctype>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace firmware {

namespace {

// The refused files already named on the status lines.
std::set<std::string> g_reported;

// The character goes through unsigned char, so bytes above 0x7F never reach std::tolower as
// negative values.
char fold(char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// A file or folder owned by anyone but the effective user or root is refused by
// image_file_is_safe.
bool owned_by_user_or_root(const struct stat& st) {
    return st.st_uid == ::geteuid() || st.st_uid == 0;
}

bool others_may_write(const struct stat& st) {
    return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// The next version part: its leading number and the text after it up to the next ".".
struct VersionPart {
    std::uint64_t number = 0;
    std::string rest;
};
// Reads the digits at at, capping the number at 0xFFFFFFFF so it cannot wrap, then gathers the
// tail up to the next "." and steps past it. While text remains, at always moves forward, which is
// what ends the loop in compare_version_texts. Past the end it yields 0 with an empty tail.
VersionPart version_part(const std::string& text, std::size_t& at) {
    VersionPart p;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
        p.number =
            std::min<std::uint64_t>(p.number * 10 + static_cast<unsigned>(text[at] - '0'), 0xFFFFFFFFu);
        ++at;
    }
    while (at < text.size() && text[at] != '.')
        p.rest += text[at++];
    if (at < text.size()) ++at; // the "."
    return p;
}

} // namespace

// The status line is always written; the trace copy only when debug output is on.
void status_and_trace(const std::string& line) {
    shell::writeln_status(line);
    if (shell::debugout_enabled()) shell::debugout_writeln(line);
}

bool wildcard_match(std::string_view pattern, std::string_view name) {
    // can[n]: the pattern so far matches the first n characters of the name. Patterns and names are
    // short; every step is bounded by the name's length.
    std::vector<char> can(name.size() + 1, 0), next(name.size() + 1, 0);
    can[0] = 1;
    std::size_t p = 0;
    while (p < pattern.size()) {
        std::fill(next.begin(), next.end(), 0);
        std::size_t step = 1;
        if (pattern[p] == '*') {
            // Any run: every length from where the pattern stands.
            for (std::size_t n = 0, seen = 0; n <= name.size(); ++n)
                next[n] = seen = seen || can[n];
        } else if (pattern[p] == '?') {
            std::size_t run = 0;
            while (p + run < pattern.size() && pattern[p + run] == '?')
                ++run;
            // The whole run is consumed in one step, so p jumps past all of its "?" marks.
            step = run;
            // At the end of the name or before its extension, a run of "?" stands for up to that many
            // characters (the listings the patterns were written for); anywhere else for exactly one each.
            const bool up_to = p + run == pattern.size() || pattern[p + run] == '.';
            for (std::size_t n = 0; n <= name.size(); ++n) {
                if (!can[n]) continue;
                for (std::size_t k = up_to ? 0 : run; k <= run && n + k <= name.size(); ++k)
                    next[n + k] = 1;
            }
        } else {
            // A literal advances one character when it matches case-blind. At the name's end
            // nothing is set, so every state dies.
            for (std::size_t n = 0; n < name.size(); ++n)
                if (can[n] && fold(pattern[p]) == fold(name[n])) next[n + 1] = 1;
        }
        can.swap(next);
        p += step;
    }
    // The whole name must be consumed; an empty pattern matches only an empty name.
    return can[name.size()] != 0;
}

// Blanks are trimmed from the extension first. "corvexens.310" gives 310; "x.0", "x.65536",
// "x.123456" and "x.3a" give nothing. Allowing at most five digits keeps v below 100000, so it
// cannot wrap before the range test.
std::optional<std::uint16_t> version_from_name(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::nullopt;
    const std::string ext = platform::trim_script_blanks(name.substr(dot + 1));
    if (ext.empty() || ext.size() > 5) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : ext) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (v == 0 || v > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(v);
}

// The hundreds become the major part and the remainder is padded to two digits: 5 gives "0.05",
// 1205 gives "12.05".
std::string version_text(std::uint16_t version) {
    const unsigned minor = version % 100;
    return std::to_string(version / 100) + "." + (minor < 10 ? "0" : "") + std::to_string(minor);
}

std::vector<std::string> list_matching_files(const std::string& pattern_path) {
    std::vector<std::string> found;
    const std::string dir = platform::dir_name(pattern_path);
    const std::string pattern = platform::base_name(pattern_path);
    // A pattern path with an empty last part, or a folder that cannot be opened, yields an empty
    // list.
    if (pattern.empty()) return found;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return found;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (wildcard_match(pattern, name)) found.push_back(platform::join(dir, name));
    }
    ::closedir(d);
    // Sorting by full path fixes the order that find_image_file's "first" and
    // search_image_pattern's tie rule rely on.
    std::sort(found.begin(), found.end());
    return found;
}

std::string find_image_file(const std::string& path) {
    const std::vector<std::string> found = list_matching_files(path);
    // Refusals are not reported here; the reason is filled only because image_file_is_safe
    // requires one.
    std::string reason;
    for (const std::string& file : found)
        if (image_file_is_safe(file, reason)) return file;
    return found.empty() ? path : found.front();
}

ImageSearch search_image_pattern(const std::string& pattern_path) {
    ImageSearch best;
    for (const std::string& path : list_matching_files(pattern_path)) {
        const auto v = version_from_name(platform::base_name(path));
        if (!v) continue;
        std::string reason;
        // The safety test comes before the version comparison, so a refused file is reported even
        // when it is older than the best so far.
        if (!image_file_is_safe(path, reason)) {
            // Once per file and run: the searches of one check may meet the same file again.
            if (g_reported.insert(path).second) status_and_trace(reason);
            continue;
        }
        // A strict comparison keeps the earlier file on equal versions. Because best.version
        // starts at 0 and every version is at least 1, the first safe versioned file is always
        // taken.
        if (*v <= best.version) continue;
        best.version = *v;
        best.file = path;
    }
    return best;
}

// No safety test is made here; only files without a numeric version extension are dropped.
std::vector<std::string> program_folder_images() {
    std::vector<std::string> images;
    for (const std::string& pattern : targetlink::firmware_image_patterns())
        for (std::string& path : list_matching_files(platform::join(platform::program_folder(), pattern)))
            if (version_from_name(platform::base_name(path))) images.push_back(std::move(path));
    return images;
}

// After this, a later search names each refused file again.
void reset_skipped_image_reports() {
    g_reported.clear();
}

// stat follows symbolic links, so the ownership and mode tested are those of the target file.
bool image_file_is_safe(const std::string& path, std::string& reason) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        reason = "Skipped firmware image " + path + ": not a readable file.";
        return false;
    }
    if (!owned_by_user_or_root(st)) {
        reason = "Skipped firmware image " + path + ": owned by another user.";
        return false;
    }
    if (others_may_write(st)) {
        reason = "Skipped firmware image " + path + ": others may write it.";
        return false;
    }
    // The folder it is named in and, behind a symbolic link, the folder of the file itself.
    std::vector<std::string> folders{platform::dir_name(path)};
    char resolved[PATH_MAX];
    // When realpath fails, only the folder in the given name is checked.
    if (::realpath(path.c_str(), resolved)) folders.push_back(platform::dir_name(resolved));
    for (const std::string& dir : folders) {
        struct stat ds {};
        // A folder that cannot be stat'ed is refused like one that others may write.
        if (::stat(dir.c_str(), &ds) != 0 || !owned_by_user_or_root(ds) || others_may_write(ds)) {
            reason = "Skipped firmware image " + path + ": others may write its folder.";
            return false;
        }
    }
    // On success the reason is emptied, so no earlier text is left in it.
    reason.clear();
    return true;
}

// Both texts are trimmed first. "3.10" against "3.9" gives 1, since 10 > 9 as numbers. "3.1"
// equals "3.1.0", because a missing part reads as 0 with an empty tail. "2.0a" against "2.0b" is
// decided by the tails and gives -1.
int compare_version_texts(const std::string& a, const std::string& b) {
    const std::string x = shell::Trim(a), y = shell::Trim(b);
    std::size_t i = 0, j = 0;
    while (i < x.size() || j < y.size()) {
        const VersionPart p = version_part(x, i), q = version_part(y, j);
        if (p.number != q.number) return p.number < q.number ? -1 : 1;
        if (p.rest != q.rest) return p.rest < q.rest ? -1 : 1;
    }
    return 0;
}

} // namespace firmware
