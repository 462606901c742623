#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// The file a symbolic link (or a chain of them) names, so that a rewrite replaces the file the user
// linked to and keeps the link; a link that names nothing yet names the file to create.
bool resolve_links(const std::string& path, std::string& target) {
    target = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0 || static_cast<size_t>(n) >= link.size()) return false;
        link.resize(static_cast<size_t>(n));
        target = is_absolute(link) ? link : join(dir_name(target), link);
    }
    errno = ELOOP;
    return false;
}

} // namespace

std::string file_behind_links(const std::string& path) {
    std::string target;
    return resolve_links(path, target) ? target : path;
}

namespace {

bool fail_with(std::string* error, const char* what, int err) {
    if (error) *error = std::string(what) + ": " + std::strerror(err);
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
    // In a folder with the sticky bit (a shared /tmp) only the file's owner, the folder's and root may
    // rename over a file: the rename would fail only at the end, after the work the file records.
    const uid_t me = ::geteuid();
    struct stat folder {};
    if (me != 0 && st.st_uid != me && ::stat(dir_name(path).c_str(), &folder) == 0 &&
        (folder.st_mode & S_ISVTX) && folder.st_uid != me)
        return fail_with(error, "cannot replace another user's file in a shared folder", EPERM);
    return true;
}

// A new temporary file beside the file at `path` (hidden); its name in `name`. The name does not grow
// with the target's: a target of the longest name the file system takes must still be writable.
int make_temporary(const std::string& path, std::string& name) {
    name = join(dir_name(path), ".halbrook-XXXXXX");
    return ::mkostemp(name.data(), O_CLOEXEC);
}

} // namespace

bool atomic_write_target_ok(const std::string& link_path, std::string* error) {
    std::string path;
    if (!resolve_links(link_path, path)) return fail_with(error, "cannot follow link", errno ? errno : ELOOP);
    if (!replaceable(path, error)) return false;
    // The folder must take the temporary file too; the probe is removed at once.
    std::string probe;
    const int fd = make_temporary(path, probe);
    if (fd < 0) return fail_with(error, "cannot create temporary file", errno);
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

bool prepare_file_atomic(const std::string& link_path, std::string_view data, PreparedFile& prepared,
                         std::string* error) {
    discard_file_atomic(prepared);
    auto fail = [&](const char* what, int err) { return fail_with(error, what, err); };
    std::string path;
    if (!resolve_links(link_path, path)) return fail("cannot follow link", errno ? errno : ELOOP);
    if (!replaceable(path, error)) return false;
    std::string tmpl;
    int fd = make_temporary(path, tmpl);
    if (fd < 0) return fail("cannot create temporary file", errno);
    // Keep the old file's permissions where there is one; a new file gets the usual 0644 less umask.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        (void)::fchmod(fd, st.st_mode & 07777);
    } else {
        mode_t um = ::umask(0);
        ::umask(um);
        (void)::fchmod(fd, 0666 & ~um);
    }
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            ::unlink(tmpl.c_str());
            return fail("write failed", e);
        }
        done += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        return fail("write failed", e);
    }
    prepared.path = path;
    prepared.temporary = tmpl;
    return true;
}

bool commit_file_atomic(PreparedFile& prepared, std::string* error) {
    if (prepared.temporary.empty()) return fail_with(error, "nothing prepared", EINVAL);
    if (::rename(prepared.temporary.c_str(), prepared.path.c_str()) != 0) {
        const int e = errno;
        discard_file_atomic(prepared);
        return fail_with(error, "rename failed", e);
    }
    prepared = PreparedFile{};
    return true;
}

void discard_file_atomic(PreparedFile& prepared) {
    if (!prepared.temporary.empty()) ::unlink(prepared.temporary.c_str());
    prepared = PreparedFile{};
}

bool write_file_atomic(const std::string& link_path, std::string_view data, std::string* error) {
    PreparedFile prepared;
    return prepare_file_atomic(link_path, data, prepared, error) && commit_file_atomic(prepared, error);
}

} // namespace platform
