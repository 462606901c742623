// Files the program rewrites are written to a temporary file in the same folder and renamed over the old
// one, so a crash or a full disk never leaves half a file; the temporary files that killed runs left in
// the folder go at the next rewrite there. A symbolic link is followed and its target rewritten, so the
// link stays; a link or a folder that another user put in a shared folder (sticky, writable by others) is
// not gone through, anywhere on the path (entry_of_another_user). What is there must be a regular file (or
// nothing): a FIFO, a folder or a device in its place is refused before anything is written, never
// replaced; so is a file the user may not open for writing (a plain rewrite would fail on it too), and
// another user's file in a folder with the sticky bit, whoever runs the program (root too).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The file a rewrite of `path` replaces: symbolic links followed, a link that names nothing yet naming
// the file to create; `path` itself when a link cannot be followed.
std::string file_behind_links(const std::string& path);

bool write_file_atomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// The same rewrite in two steps, for a file that must say what was done only once it is done:
// prepare_file_atomic writes the new text to the temporary file (on disk, synced) under the same checks,
// commit_file_atomic renames it over the file and syncs the folder (a failed sync fails it, the new file in
// place), discard_file_atomic removes a copy not committed.
struct PreparedFile {
    std::string path;      // the file to replace (links followed); empty when nothing is prepared
    std::string temporary; // the written copy beside it
    int fd = -1;           // the copy, held under a lock until it is renamed or removed
};
bool prepare_file_atomic(const std::string& path, std::string_view data, PreparedFile& prepared,
                         std::string* error = nullptr);
bool commit_file_atomic(PreparedFile& prepared, std::string* error = nullptr);
void discard_file_atomic(PreparedFile& prepared);
// Whether write_file_atomic may replace what is at the path: nothing, or a regular file (through links)
// that may be opened for writing, in a folder that takes the temporary file. Looks before it opens, so a
// FIFO never blocks; `error` says why not.
bool atomic_write_target_ok(const std::string& path, std::string* error = nullptr);

// A file that is one record whatever names reach it (hard links, a single-file bind mount, symbolic
// links) is rewritten in place, never replaced: every name sees the new text, the file keeps its owner
// and group, and a mount point that refuses a rename takes it. An exclusive lock on the file itself
// (flock, so that closing another descriptor of it does not drop it) is held from its read to its
// rewrite, so two processes never act on one text; the lock is on the file, so every name meets it.
struct HeldFile {
    int fd = -1;
    std::string path; // links followed
};
enum class HoldResult { held, busy, failed };
// busy: another process holds the file (nothing is kept open); failed: it is not a regular file we may
// open for writing, the file system takes no lock, or its path goes through a link or a folder that another
// user put in a shared folder (a file of theirs may be a counter they lend, and is held).
HoldResult hold_file(const std::string& path, HeldFile& held, std::string* error = nullptr);
void release_file(HeldFile& held);
// The held file's next text written over its first bytes, in place, and synced, before the work the text
// records: every name reads it at once, and a process killed at any moment after it leaves the new
// text. The text is no longer than the file's first line and lies in its first sector, which storage
// writes whole: a crash leaves the old text or the new. `replaced` gets the bytes written over, so that
// the same call can put them back. A file system that takes no more data fails here, the old bytes put
// back. A longer old file keeps its tail until cut_held_file; a tail after the new text reads as the
// new text's.
bool write_held_file_start(const HeldFile& held, std::string_view data, std::string& replaced,
                           std::string* error = nullptr);
// The held file cut to `length` bytes, and synced.
bool cut_held_file(const HeldFile& held, std::size_t length, std::string* error = nullptr);
// The hidden temporary files (".halbrook-XXXXXX") beside the held file that a killed run left and that
// `is_copy` takes for copies of it by their text: a regular file of the user's, of one name and a short
// text, never a link, that no run holds (as at a rewrite's clean-up). The caller holds the file, so no
// run that made such a copy of it is under way.
void remove_left_copies(const HeldFile& held, const std::function<bool(std::string_view text)>& is_copy);

// A new file `name` in the folder opened as `folder` (never one that is there, nor through a link), with
// the text and the name on disk (the file and the folder synced), mode 0600. A crash while it is written
// leaves it in part: for a file made before the work it keeps, when nothing is lost yet. `taken`: the name is
// in use.
enum class NewFileResult { written, taken, failed };
NewFileResult write_new_file_at(int folder, const std::string& name, std::string_view data,
                                std::string* error = nullptr);

// An output opened for writing from its start (the capture log): emptied, links followed, but never
// through a link or a folder, nor into a file (a FIFO, a device), that another user put in a folder that
// others may write and that has the sticky bit (a shared /tmp), anywhere on its path: their link could lead
// the log onto any file of the user's, and their folder or file would give them what the run writes. Non-blocking, so that a FIFO nobody reads fails (ENXIO). The
// descriptor, or -1 with errno and `error` set.
int open_output_file(const std::string& path, std::string* error = nullptr);
// The first link or folder that another user put in a shared folder on the way from `path` to the file it
// names, every name of the path looked at from the root (a relative path from the working folder) and the
// links among them followed, or their file at its end; and what it is ("another user's link in a shared
// folder", "another user's folder ...", "another user's file ..."). No output here goes through such a link
// or folder.
struct ForeignEntry {
    std::string path;
    std::string what;
};
std::optional<ForeignEntry> entry_of_another_user(const std::string& path);
// The entry as a message says it of `name`: "is WHAT" when it is the entry at the name itself, else "leads
// to PATH, WHAT".
std::string foreign_entry_text(const std::string& name, const ForeignEntry& entry);

// Tests: the rename the replacing writes use (a mount point refuses it with EBUSY); nullptr puts
// ::rename back.
using RenameFunction = int (*)(const char* from, const char* to);
void set_rename_function(RenameFunction rename);
// Tests: the sync of a written file's or a folder's descriptor (a test cannot cut the power, it records
// the order); nullptr puts ::fsync back.
using SyncFunction = int (*)(int fd);
void set_sync_function(SyncFunction sync);

} // namespace platform
