// Files the program rewrites are written to a temporary file in the same folder and renamed over the old
// one, so a crash or a full disk never leaves half a file. A symbolic link is followed and its target
// rewritten, so the link stays. What is there must be a regular file (or nothing): a FIFO, a folder or a
// device in its place is refused before anything is written, never replaced; so is a file the user may
// not open for writing (a plain rewrite would fail on it too), and another user's file in a folder with
// the sticky bit (the rename would fail).
#pragma once
#include <string>
#include <string_view>

namespace platform {

// The file a rewrite of `path` replaces: symbolic links followed, a link that names nothing yet naming
// the file to create; `path` itself when a link cannot be followed.
std::string file_behind_links(const std::string& path);

bool write_file_atomic(const std::string& path, std::string_view data, std::string* error = nullptr);

// The same rewrite in two steps, for a file that must say what was done only once it is done:
// prepare_file_atomic writes the new text to the temporary file (on disk, synced) under the same checks,
// commit_file_atomic renames it over the file, discard_file_atomic removes a copy not committed.
struct PreparedFile {
    std::string path;      // the file to replace (links followed); empty when nothing is prepared
    std::string temporary; // the written copy beside it
};
bool prepare_file_atomic(const std::string& path, std::string_view data, PreparedFile& prepared,
                         std::string* error = nullptr);
bool commit_file_atomic(PreparedFile& prepared, std::string* error = nullptr);
void discard_file_atomic(PreparedFile& prepared);
// Whether write_file_atomic may replace what is at the path: nothing, or a regular file (through links)
// that may be opened for writing, in a folder that takes the temporary file. Looks before it opens, so a
// FIFO never blocks; `error` says why not.
bool atomic_write_target_ok(const std::string& path, std::string* error = nullptr);

} // namespace platform
