// Path and file-name helpers. Names read from script and algorithm files may use '\' as the separator;
// extensions and companion files are matched without regard to case.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// '\' becomes '/'.
std::string to_native_separators(std::string_view path);
std::string join(std::string_view dir, std::string_view name);
// Text after the last separator ('/' or '\').
std::string base_name(std::string_view path);
// Text before the last separator; "." when there is none, "/" for a file in the root.
std::string dir_name(std::string_view path);
// The extension with its dot ("" when none): ".S19".
std::string extension(std::string_view path);
std::string strip_extension(std::string_view path);
// ext with or without its dot.
std::string change_extension(std::string_view path, std::string_view ext);
bool extension_is(std::string_view path, std::string_view ext);
bool iequals(std::string_view a, std::string_view b);
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

bool file_exists(const std::string& path);
// What a name leads to (through links); none when nothing is there or it cannot be looked at.
enum class FileKind { none, regular, folder, fifo, character_device, block_device, socket, other };
FileKind file_kind(const std::string& path);
// "a FIFO", "a folder", ...: what a message says a name is when it is no regular file ("" otherwise).
std::string file_kind_text(FileKind kind);
// The path names something larger than `limit` bytes (false when it cannot be looked at).
bool file_larger_than(const std::string& path, std::uint64_t limit);
bool dir_exists(const std::string& path);
// Both names lead (through links, or as hard links) to one file, or, when neither names anything yet,
// to one name in one folder (what one of them creates would be the other).
bool same_file(const std::string& a, const std::string& b);
// A name in a folder: the folder by device and inode (links to it followed) and the name. Every path to
// one entry reaches the file it holds; a file written over the entry (a new file renamed over it) is
// not reached through another hard link of the old one. Empty when the folder is not there.
struct FolderEntry {
    std::uint64_t device = 0, inode = 0;
    std::string name;
    bool operator==(const FolderEntry&) const = default;
};
std::optional<FolderEntry> folder_entry(const std::string& path);
bool is_absolute(std::string_view path);
std::string current_dir();
std::string absolute_path(const std::string& path);
std::string temp_folder();
// The user's own settings folder: $XDG_CONFIG_HOME/halbrook (default ~/.config/halbrook; without a home,
// .config/halbrook in a folder of the user's own in the temporary folder).
std::string user_config_folder();
// The user's own state folder, for what must outlive a run: $XDG_STATE_HOME/halbrook (default
// ~/.local/state/halbrook, likewise).
std::string user_state_folder();
// Creates the folder and its parents (mode 0700 for new ones); true when it exists afterwards. Nothing is
// made through a link or into a folder that another user put in a shared folder (entry_of_another_user).
bool make_dirs(const std::string& dir);
// Why a folder the program keeps its own files in (the settings and state folders) is not the user's own,
// as the end of "the folder ...": another user's link or folder in a shared folder on the way to it, or at
// it ("leads to P, another user's link in a shared folder"), or what is there is no folder, another user's,
// or one others may write in. A link of the user's own is followed to the folder it names. Nothing when it
// is the user's own, or not there yet (make_dirs makes it so).
std::optional<std::string> own_folder_refusal(const std::string& folder);
// "the settings folder FOLDER ..." when the folder `path` is in is not the user's own (own_folder_refusal).
std::optional<std::string> settings_folder_refusal(const std::string& path);
// The folder, made when it is not there, opened and looked at through the descriptor: the user's own, and
// no one else may write in it. -1 with `why` ("the folder is another user's folder", "the folder cannot be
// made") otherwise.
int open_own_folder(const std::string& folder, std::string& why);
// A folder of this user's own in a shared one (the temporary folder), which no other user can read,
// fill or empty: `name` in `parent` when it is a folder, not a link, that this user owns and no one else
// may write in (made so when missing), else a new one beside it ("NAME-XXXXXX", mode 0700); what another
// user made there first is never used. Opened without following a link and looked at through the
// descriptor, so nothing can be swapped in between: files go in relative to it (openat). The descriptor,
// and the folder's name in `path`; -1 when no folder can be had.
int open_private_folder(const std::string& parent, const std::string& name, std::string& path);

// The file as named if it exists, else a file in the same folder whose name differs only in case.
std::optional<std::string> find_file_case_blind(const std::string& path);
// Whether find_file_case_blind(`name`) may find a file written at `path` (through the links in its
// place): no file has the name exactly, and `path` is in its folder under a name that differs only in case.
bool found_case_blind(const std::string& name, const std::string& path);
// A file with the same base name and the given extension, whatever the case of the extension.
std::optional<std::string> find_companion(const std::string& path, std::string_view ext);

} // namespace platform
