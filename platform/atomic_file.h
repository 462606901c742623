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

bool write_file_atomic(const std::string& path, std::string_view data, std::string* error = nullptr);
// Whether write_file_atomic may replace what is at the path: nothing, or a regular file (through links)
// that may be opened for writing, in a folder that takes the temporary file. Looks before it opens, so a
// FIFO never blocks; `error` says why not.
bool atomic_write_target_ok(const std::string& path, std::string* error = nullptr);

} // namespace platform
