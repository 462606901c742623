#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {
namespace {

RenameFunction rename_function = nullptr;
SyncFunction sync_function = nullptr;

int rename_file(const char* from, const char* to) {
    return rename_function ? rename_function(from, to) : ::rename(from, to);
}

int sync_fd(int fd) {
    return sync_function ? sync_function(fd) : ::fsync(fd);
}

// A folder's sync: a file system that syncs no folders (EINVAL) keeps its names as it keeps them.
int sync_folder_fd(int fd) {
    const int r = sync_fd(fd);
    return r != 0 && errno == EINVAL ? 0 : r;
}

// An entry of a folder that others may write and that has the sticky bit (a shared /tmp), which another
// user put there: neither the user's nor the folder owner's. The system refuses to follow such a link, or
// to open such a file to create it, only where it is set to (fs.protected_symlinks, fs.protected_regular).
bool put_by_another_user(const struct stat& entry, const struct stat& folder) {
    return entry.st_uid != ::geteuid() && (folder.st_mode & S_ISVTX) &&
           (folder.st_mode & (S_IWOTH | S_IWGRP)) && entry.st_uid != folder.st_uid;
}

bool put_by_another_user(const struct stat& entry, const std::string& path) {
    struct stat folder {};
    return ::stat(dir_name(path).c_str(), &folder) == 0 && put_by_another_user(entry, folder);
}

constexpr const char* kOtherUsersLink = "another user's link in a shared folder";
constexpr const char* kOtherUsersFolder = "another user's folder in a shared folder";
constexpr const char* kOtherUsersFile = "another user's file in a shared folder";

// A path followed one name at a time from the root, as the system follows it.
struct PathWalk {
    // Every link on the way followed: the file the path names (a name that is not there yet as given).
    std::string target;
    // The first link or folder another user put in a shared folder on the way, where the walk stopped,
    // or their file (no folder) at its end.
    std::optional<ForeignEntry> foreign;
    int error = 0; // the links cannot be followed (ELOOP, a link that cannot be read)
};

std::vector<std::string> names_of(std::string_view path) {
    std::vector<std::string> names;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find('/', at), path.size());
        if (end > at) names.emplace_back(path.substr(at, end - at));
        at = end + 1;
    }
    return names;
}

// Every folder on the way is looked at, not only the last name: a link or a folder that another user put in
// a shared folder leads whatever is written below it where they choose (their folder, or through their
// link one of the user's own), and they can swap what is in it at any time.
PathWalk walk_path(const std::string& path) {
    PathWalk w;
    std::vector<std::string> names = names_of(path); // still to walk, the next one last
    std::reverse(names.begin(), names.end());
    std::string at = is_absolute(path) ? "/" : current_dir();
    const auto rest = [&] {
        std::string p = at;
        for (auto n = names.rbegin(); n != names.rend(); ++n)
            p = join(p, *n);
        return p;
    };
    for (int links = 0; !names.empty();) {
        const std::string name = std::move(names.back());
        names.pop_back();
        if (name == ".") continue;
        if (name == "..") {
            // `at` has no link in it, so its parent is the one the system goes to.
            at = is_absolute(at) ? dir_name(at) : join(at, name);
            continue;
        }
        const std::string next = join(at, name);
        struct stat st {};
        struct stat folder {};
        if (::lstat(next.c_str(), &st) != 0 || ::lstat(at.c_str(), &folder) != 0) {
            // Not there (yet), or not to be looked at: the write makes the name or fails by itself.
            names.push_back(name);
            w.target = rest();
            return w;
        }
        // A folder of theirs at the end is no file to write; what goes below it is refused.
        const bool last = names.empty();
        if (put_by_another_user(st, folder) && (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode) != last)) {
            w.foreign = ForeignEntry{next, S_ISLNK(st.st_mode)   ? kOtherUsersLink
                                           : S_ISDIR(st.st_mode) ? kOtherUsersFolder
                                                                 : kOtherUsersFile};
            names.push_back(name);
            w.target = rest();
            return w;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = next;
            continue;
        }
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(next.c_str(), link.data(), link.size());
        if (++links > 40 || n < 0 || static_cast<size_t>(n) >= link.size()) {
            w.error = links > 40 ? ELOOP : (n < 0 ? errno : ENAMETOOLONG);
            names.push_back(name);
            w.target = rest();
            return w;
        }
        link.resize(static_cast<size_t>(n));
        if (is_absolute(link)) at = std::string(1, '/');
        std::vector<std::string> more = names_of(link);
        names.insert(names.end(), more.rbegin(), more.rend());
    }
    w.target = at;
    return w;
}

// A link or a folder another user put in a shared folder is not gone through: it could lead the write
// onto any file of the user's, or into one of theirs. Their file at the end is left to the caller.
bool refused_on_the_way(const PathWalk& w) {
    return w.foreign && w.foreign->what != std::string(kOtherUsersFile);
}

} // namespace

std::string file_behind_links(const std::string& path) {
    const PathWalk w = walk_path(path);
    return refused_on_the_way(w) || w.error != 0 ? path : w.target;
}

namespace {

bool fail_with(std::string* error, const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
    return false;
}

// The file behind the links, or false with `error` saying why none is followed (EACCES for another user's
// link or folder in a shared folder).
bool follow_links(const std::string& link_path, std::string& path, std::string* error) {
    const PathWalk w = walk_path(link_path);
    path = w.target;
    if (refused_on_the_way(w)) {
        const bool folder = w.foreign->what == std::string(kOtherUsersFolder);
        fail_with(error,
                  (std::string(folder ? "cannot go through " : "cannot follow ") + w.foreign->what).c_str(),
                  EACCES);
        errno = EACCES;
        return false;
    }
    if (w.error == 0) return true;
    fail_with(error, "cannot follow link", w.error);
    errno = w.error;
    return false;
}

// The file a rewrite would replace: nothing there, or a regular file that we may write. The rename
// needs only the folder, so a file the user may not write (read-only, or another user's) would be
// replaced where a plain rewrite fails; it is refused as that would be.
bool replaceable(const std::string& path, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? true : fail_with(error, "cannot look at file", errno);
    if (!S_ISREG(st.st_mode))
        return fail_with(error, "not a regular file", S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // Opened without truncating, so nothing changes; non-blocking in case a FIFO took its place since.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail_with(error, "cannot open for writing", errno);
    ::close(fd);
    // In a folder with the sticky bit (a shared /tmp) a file of another user's is theirs: it is never
    // replaced, whoever runs the program. Root and the folder's owner could rename over it and leave the
    // new file theirs; anyone else's rename would fail only at the end, after the work the file records.
    struct stat folder {};
    if (st.st_uid != ::geteuid() && ::stat(dir_name(path).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX))
        return fail_with(error, "cannot replace another user's file in a shared folder", EPERM);
    return true;
}

// A new temporary file beside the file at `path` (hidden); its name in `name`. The name does not grow
// with the target's: a target of the longest name the file system takes must still be writable. The
// file is held under a lock until it is renamed or removed, which tells a later run's clean-up that it is
// a write under way, not one a killed run left.
int make_temporary(const std::string& path, std::string& name) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = join(dir_name(path), ".halbrook-XXXXXX");
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // A file system without locks: no clean-up can lock the file either, so none removes it.
            if (errno != EWOULDBLOCK) return fd;
            // A clean-up found it before the lock and removes it: made anew.
            ::close(fd);
            continue;
        }
        // A clean-up that locked and removed it before this lock: made anew.
        struct stat own {};
        struct stat now {};
        if (::fstat(fd, &own) == 0 && ::lstat(name.c_str(), &now) == 0 && own.st_dev == now.st_dev &&
            own.st_ino == now.st_ino)
            return fd;
        ::close(fd);
    }
    errno = EEXIST;
    return -1;
}

// A name make_temporary gives: ".halbrook-" and six letters or digits.
bool temporary_name(std::string_view name) {
    constexpr std::string_view prefix = ".halbrook-";
    return name.size() == prefix.size() + 6 && name.substr(0, prefix.size()) == prefix &&
           std::all_of(name.begin() + prefix.size(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::vector<std::string> temporary_names_in(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (const dirent* e = ::readdir(d))
            if (temporary_name(e->d_name)) names.push_back(e->d_name);
        ::closedir(d);
    }
    return names;
}

// The temporary files that runs killed while they wrote left in the folder and that `left` takes, asked
// with the file open: of the temporary name's form, a regular file of the user's with one name, never a
// link, that no run holds (a write under way holds its own until its rename); each removed while its
// name still names the file that was locked.
void remove_left_temporaries(const std::string& folder,
                             const std::function<bool(int fd, const struct stat& st)>& left) {
    for (const std::string& name : temporary_names_in(folder)) {
        const std::string path = join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
            st.st_uid != ::geteuid())
            continue;
        int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        struct stat now {};
        if (::fstat(fd, &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && left(fd, st) && ::lstat(path.c_str(), &now) == 0 &&
            now.st_dev == st.st_dev && now.st_ino == st.st_ino)
            (void)::unlink(path.c_str());
        ::close(fd);
    }
}

// The whole text at the offset, written again after an interruption; false with errno set.
bool write_all_at(int fd, std::string_view data, off_t offset) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n =
            ::pwrite(fd, data.data() + done, data.size() - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The text written to a new temporary file beside `path`, synced; its name in `name`, its descriptor (which
// holds its lock) in `fd`.
bool write_temporary(const std::string& path, std::string_view data, std::string& name, int& fd, mode_t mode,
                     std::string* error) {
    fd = make_temporary(path, name);
    if (fd < 0) return fail_with(error, "cannot create temporary file", errno);
    (void)::fchmod(fd, mode);
    if (!write_all_at(fd, data, 0) || sync_fd(fd) != 0) {
        const int e = errno;
        ::unlink(name.c_str());
        ::close(fd);
        fd = -1;
        return fail_with(error, "write failed", e);
    }
    return true;
}

} // namespace

bool atomic_write_target_ok(const std::string& link_path, std::string* error) {
    std::string path;
    if (!follow_links(link_path, path, error)) return false;
    if (!replaceable(path, error)) return false;
    // The folder must take the temporary file too; the probe is removed at once.
    std::string probe;
    const int fd = make_temporary(path, probe);
    if (fd < 0) return fail_with(error, "cannot create temporary file", errno);
    ::unlink(probe.c_str());
    ::close(fd);
    return true;
}

bool prepare_file_atomic(const std::string& link_path, std::string_view data, PreparedFile& prepared,
                         std::string* error) {
    discard_file_atomic(prepared);
    std::string path;
    if (!follow_links(link_path, path, error)) return false;
    if (!replaceable(path, error)) return false;
    // Keep the old file's permissions where there is one; a new file gets the usual 0644 less umask.
    mode_t mode = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    } else {
        const mode_t um = ::umask(0);
        ::umask(um);
        mode = 0666 & ~um;
    }
    // What runs killed while they wrote here left goes first.
    remove_left_temporaries(dir_name(path), [](int, const struct stat&) { return true; });
    std::string tmpl;
    int fd = -1;
    if (!write_temporary(path, data, tmpl, fd, mode, error)) return false;
    prepared.path = path;
    prepared.temporary = tmpl;
    prepared.fd = fd;
    return true;
}

bool commit_file_atomic(PreparedFile& prepared, std::string* error) {
    if (prepared.temporary.empty()) return fail_with(error, "nothing prepared", EINVAL);
    if (rename_file(prepared.temporary.c_str(), prepared.path.c_str()) != 0) {
        const int e = errno;
        discard_file_atomic(prepared);
        return fail_with(error, "rename failed", e);
    }
    const std::string folder = dir_name(prepared.path);
    // The lock goes with the descriptor, once the file has its name.
    if (prepared.fd >= 0) ::close(prepared.fd);
    prepared = PreparedFile{};
    // The rename is on disk only once its folder is: a power cut before that brings the old file back
    // (or none) after the program said the new one was written, an upload it reported or the settings it
    // goes on with.
    // A folder the user may write but not read cannot be opened to sync it: the rename stands as the
    // system keeps it, and the write is not failed for it.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return errno == EACCES ? true : fail_with(error, "cannot open folder to sync it", errno);
    const int synced = sync_folder_fd(dir), e = errno;
    ::close(dir);
    if (synced != 0) return fail_with(error, "cannot sync folder", e);
    return true;
}

HoldResult hold_file(const std::string& link_path, HeldFile& held, std::string* error) {
    release_file(held);
    std::string path;
    if (!follow_links(link_path, path, error)) return HoldResult::failed;
    // Looked at before it is opened, so a FIFO in its place never blocks.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        fail_with(error, "not a regular file", errno ? errno : EINVAL);
        return HoldResult::failed;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail_with(error, "cannot open for writing", errno);
        return HoldResult::failed;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail_with(error, "not a regular file", EINVAL);
        return HoldResult::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return HoldResult::busy;
        fail_with(error, "cannot lock", e);
        return HoldResult::failed;
    }
    held.fd = fd;
    held.path = path;
    return HoldResult::held;
}

void release_file(HeldFile& held) {
    // Closing the only descriptor of this open file drops its lock.
    if (held.fd >= 0) ::close(held.fd);
    held = HeldFile{};
}

bool write_held_file_start(const HeldFile& held, std::string_view data, std::string& replaced,
                           std::string* error) {
    struct stat st {};
    if (held.fd < 0) return fail_with(error, "file not held", EBADF);
    if (::fstat(held.fd, &st) != 0) return fail_with(error, "cannot look at file", errno);
    std::string old(data.size(), '\0');
    const ssize_t got = ::pread(held.fd, old.data(), old.size(), 0);
    if (got < 0) return fail_with(error, "cannot read file", errno);
    old.resize(static_cast<std::size_t>(got));
    if (!write_all_at(held.fd, data, 0) || sync_fd(held.fd) != 0) {
        // Put back whatever of the new text went in, and the old length.
        const int e = errno;
        if (write_all_at(held.fd, old, 0)) {
            (void)::ftruncate(held.fd, st.st_size);
            (void)sync_fd(held.fd);
        }
        return fail_with(error, "write failed", e);
    }
    replaced = std::move(old);
    return true;
}

bool cut_held_file(const HeldFile& held, std::size_t length, std::string* error) {
    if (held.fd < 0) return fail_with(error, "file not held", EBADF);
    struct stat st {};
    if (::fstat(held.fd, &st) != 0) return fail_with(error, "cannot look at file", errno);
    if (st.st_size <= static_cast<off_t>(length)) return true;
    if (::ftruncate(held.fd, static_cast<off_t>(length)) != 0 || sync_fd(held.fd) != 0)
        return fail_with(error, "cannot cut file", errno);
    return true;
}

void remove_left_copies(const HeldFile& held, const std::function<bool(std::string_view text)>& is_copy) {
    struct stat own {};
    if (held.fd < 0 || ::fstat(held.fd, &own) != 0) return;
    // A copy is one short line; a longer file is something else.
    constexpr off_t kCopyMax = 4096;
    remove_left_temporaries(dir_name(held.path), [&](int fd, const struct stat& st) {
        if (st.st_size > kCopyMax || (st.st_dev == own.st_dev && st.st_ino == own.st_ino)) return false;
        std::string text(static_cast<std::size_t>(kCopyMax), '\0');
        const ssize_t got = ::pread(fd, text.data(), text.size(), 0);
        if (got < 0) return false;
        text.resize(static_cast<std::size_t>(got));
        return is_copy(text);
    });
}

NewFileResult write_new_file_at(int folder, const std::string& name, std::string_view data,
                                std::string* error) {
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) return NewFileResult::taken;
        fail_with(error, "cannot create file", errno);
        return NewFileResult::failed;
    }
    int e = 0;
    if (!write_all_at(fd, data, 0) || sync_fd(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    // The new name is on disk only once the folder is: a power cut before that may lose the file while
    // the work it keeps (EM's erase) has gone on.
    if (e == 0 && sync_folder_fd(folder) != 0) e = errno;
    if (e == 0) return NewFileResult::written;
    (void)::unlinkat(folder, name.c_str(), 0);
    fail_with(error, "write failed", e);
    return NewFileResult::failed;
}

std::optional<ForeignEntry> entry_of_another_user(const std::string& path) {
    return walk_path(path).foreign;
}

std::string foreign_entry_text(const std::string& name, const ForeignEntry& entry) {
    const auto at = folder_entry(name);
    return at && at == folder_entry(entry.path) ? "is " + entry.what
                                                : "leads to " + entry.path + ", " + entry.what;
}

int open_output_file(const std::string& link_path, std::string* error) {
    const auto fail = [&](const char* what, int err) {
        fail_with(error, what, err);
        errno = err;
        return -1;
    };
    // Looked at, then opened without following a link and checked to be what was looked at: another
    // user's link or file put at the name in between is looked at afresh, never written through.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string path;
        if (!follow_links(link_path, path, error)) return -1;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno != ENOENT) return fail("cannot look at file", errno);
            const int fd =
                ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0644);
            if (fd >= 0) return fd;
            if (errno != EEXIST) return fail("cannot create file", errno);
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue;
        if (put_by_another_user(st, path))
            return fail((std::string("cannot write ") + kOtherUsersFile).c_str(), EACCES);
        // Non-blocking: a FIFO that nobody reads fails (ENXIO) instead of holding the program for ever.
        const int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ELOOP) continue;
            return fail("cannot open for writing", errno);
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
            ::close(fd);
            continue;
        }
        if (S_ISREG(opened.st_mode) && ::ftruncate(fd, 0) != 0) {
            const int e = errno;
            ::close(fd);
            return fail("cannot empty file", e);
        }
        return fd;
    }
    return fail("the name keeps changing", EAGAIN);
}

void set_rename_function(RenameFunction rename) {
    rename_function = rename;
}

void set_sync_function(SyncFunction sync) {
    sync_function = sync;
}

void discard_file_atomic(PreparedFile& prepared) {
    if (!prepared.temporary.empty()) ::unlink(prepared.temporary.c_str());
    if (prepared.fd >= 0) ::close(prepared.fd);
    prepared = PreparedFile{};
}

bool write_file_atomic(const std::string& link_path, std::string_view data, std::string* error) {
    PreparedFile prepared;
    return prepare_file_atomic(link_path, data, prepared, error) && commit_file_atomic(prepared, error);
}

} // namespace platform
