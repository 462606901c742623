#include "platform/paths.h"
#include "platform/atomic_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <vector>

namespace platform {

static bool is_sep(char c) {
    return c == '/' || c == '\\';
}

std::string to_native_separators(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

std::string join(std::string_view dir, std::string_view name) {
    if (dir.empty()) return std::string(name);
    if (is_absolute(name)) return std::string(name);
    std::string s(dir);
    if (!is_sep(s.back())) s += '/';
    s += name;
    return s;
}

std::string base_name(std::string_view path) {
    size_t i = path.find_last_of("/\\");
    return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

std::string dir_name(std::string_view path) {
    size_t i = path.find_last_of("/\\");
    if (i == std::string_view::npos) return ".";
    if (i == 0) return "/";
    return std::string(path.substr(0, i));
}

std::string extension(std::string_view path) {
    std::string b = base_name(path);
    size_t i = b.find_last_of('.');
    if (i == std::string::npos) return {};
    return b.substr(i);
}

std::string strip_extension(std::string_view path) {
    std::string e = extension(path);
    return std::string(path.substr(0, path.size() - e.size()));
}

std::string change_extension(std::string_view path, std::string_view ext) {
    std::string s = strip_extension(path);
    if (!ext.empty() && ext.front() != '.') s += '.';
    s += ext;
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool extension_is(std::string_view path, std::string_view ext) {
    std::string e = extension(path);
    if (!ext.empty() && ext.front() != '.')
        return e.size() > 1 && iequals(std::string_view(e).substr(1), ext);
    return iequals(e, ext);
}

std::string to_upper(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string to_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return r;
}

bool file_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

FileKind file_kind(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return FileKind::none;
    if (S_ISREG(st.st_mode)) return FileKind::regular;
    if (S_ISDIR(st.st_mode)) return FileKind::folder;
    if (S_ISFIFO(st.st_mode)) return FileKind::fifo;
    if (S_ISCHR(st.st_mode)) return FileKind::character_device;
    if (S_ISBLK(st.st_mode)) return FileKind::block_device;
    if (S_ISSOCK(st.st_mode)) return FileKind::socket;
    return FileKind::other;
}

std::string file_kind_text(FileKind kind) {
    switch (kind) {
    case FileKind::none:
    case FileKind::regular:
        return "";
    case FileKind::folder:
        return "a folder";
    case FileKind::fifo:
        return "a FIFO";
    case FileKind::character_device:
        return "a character device";
    case FileKind::block_device:
        return "a block device";
    case FileKind::socket:
        return "a socket";
    case FileKind::other:
        break;
    }
    return "not a file";
}

bool file_larger_than(const std::string& path, std::uint64_t limit) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limit;
}

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    const bool a_there = ::stat(a.c_str(), &sa) == 0;
    const bool b_there = ::stat(b.c_str(), &sb) == 0;
    if (a_there || b_there) return a_there && b_there && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Neither is there yet: the file one of them creates would be the other when both name it in one
    // folder.
    const std::string name_a = base_name(a);
    return !name_a.empty() && name_a != "." && name_a != ".." && name_a == base_name(b) &&
           same_file(dir_name(a), dir_name(b));
}

std::optional<FolderEntry> folder_entry(const std::string& path) {
    struct stat st {};
    const std::string name = base_name(path);
    if (name.empty() || name == "." || name == ".." || ::stat(dir_name(path).c_str(), &st) != 0)
        return std::nullopt;
    return FolderEntry{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), name};
}

bool dir_exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_absolute(std::string_view path) {
    return !path.empty() && path.front() == '/';
}

std::string current_dir() {
    char buf[PATH_MAX + 1];
    if (!::getcwd(buf, sizeof buf)) return ".";
    return buf;
}

std::string absolute_path(const std::string& path) {
    if (is_absolute(path)) return path;
    return join(current_dir(), path);
}

std::string temp_folder() {
    const char* t = std::getenv("TMPDIR");
    if (t && *t) return t;
    return "/tmp";
}

namespace {

// The folder at `path`, opened when it is this user's own and no one else may write in it.
int open_if_private(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// A folder "NAME-XXXXXX" that an earlier run of this user made beside NAME (open_private_folder, when
// NAME was taken) and that is still private, opened; the first by name when there are several. -1 when
// NAME itself is the user's private folder, or no such folder is there: another user's, a link, or one
// others may write in is never taken. Without it each run made one more and left it, and the settings a
// run kept were not found by the next.
int open_earlier_private_folder(const std::string& parent, const std::string& name, std::string& path) {
    const std::string own = join(parent, name);
    if (const int fd = open_if_private(own); fd >= 0) {
        ::close(fd);
        return -1; // open_private_folder uses it
    }
    std::vector<std::string> made;
    if (DIR* d = ::opendir(parent.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string_view entry = e->d_name;
            if (entry.size() != name.size() + 7 || !entry.starts_with(name) || entry[name.size()] != '-')
                continue;
            if (std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(name.size()) + 1, entry.end(),
                            [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
                made.emplace_back(entry);
        }
        ::closedir(d);
    }
    std::sort(made.begin(), made.end());
    for (const std::string& entry : made) {
        const std::string folder = join(parent, entry);
        if (const int fd = open_if_private(folder); fd >= 0) {
            path = folder;
            return fd;
        }
    }
    return -1;
}

// The folder of the user's own in the temporary folder that a run without any home keeps its settings
// and state in, kept once had: a new one at each call would part the settings from themselves.
struct PrivateHome {
    std::string temp, folder;
};
PrivateHome private_home;

std::string private_home_folder() {
    const std::string temp = temp_folder();
    if (private_home.temp == temp && !private_home.folder.empty()) {
        if (const int fd = open_if_private(private_home.folder); fd >= 0) {
            ::close(fd);
            return private_home.folder;
        }
    }
    const std::string name = "halbrook-" + std::to_string(::geteuid());
    std::string own;
    int fd = open_earlier_private_folder(temp, name, own);
    if (fd < 0) fd = open_private_folder(temp, name, own);
    if (fd < 0) return {};
    ::close(fd);
    private_home = {temp, own};
    return own;
}

// $VARIABLE/halbrook, else ~/FALLBACK/halbrook, the home the user database gives when the environment
// names none. Without any home, FALLBACK/halbrook in a folder of the user's own in the temporary folder:
// that folder is shared, and one another user made there could be read and filled by them. Without that
// too, a place no folder can be made (the settings are not kept, EM's preserved data refuses the erase).
std::string user_folder(const char* variable, const char* fallback) {
    std::string home;
    if (const char* x = std::getenv(variable); x && *x) {
        home = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        home = join(h, fallback);
    } else if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && *pw->pw_dir) {
        home = join(pw->pw_dir, fallback);
    } else {
        const std::string own = private_home_folder();
        if (own.empty()) return "/dev/null/halbrook";
        home = join(own, fallback);
    }
    return join(home, "halbrook");
}

} // namespace

std::string user_config_folder() {
    return user_folder("XDG_CONFIG_HOME", ".config");
}

std::string user_state_folder() {
    return user_folder("XDG_STATE_HOME", ".local/state");
}

namespace {

bool make_dirs_below(const std::string& dir) {
    if (dir.empty() || dir_exists(dir)) return true;
    const std::string parent = dir_name(dir);
    if (parent != dir && !make_dirs_below(parent)) return false;
    return ::mkdir(dir.c_str(), 0700) == 0 || dir_exists(dir);
}

} // namespace

bool make_dirs(const std::string& dir) {
    // Never into a folder another user put in a shared folder, nor through their link: what is made there
    // is theirs to fill or take away.
    return !entry_of_another_user(dir) && make_dirs_below(dir);
}

std::optional<std::string> own_folder_refusal(const std::string& folder) {
    if (const auto other = entry_of_another_user(folder)) return foreign_entry_text(folder, *other);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return std::nullopt; // made when it is needed, mode 0700
    if (!S_ISDIR(st.st_mode)) return std::string("is not a folder");
    if (st.st_uid != ::geteuid()) return std::string("is another user's folder");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return std::string("may be written by other users");
    return std::nullopt;
}

std::optional<std::string> settings_folder_refusal(const std::string& path) {
    const std::string folder = dir_name(path);
    if (auto why = own_folder_refusal(folder)) return "the settings folder " + folder + " " + *why;
    return std::nullopt;
}

int open_own_folder(const std::string& folder, std::string& why) {
    if (const auto refused = own_folder_refusal(folder)) {
        why = "the folder " + *refused;
        return -1;
    }
    if (!make_dirs(folder)) {
        why = "the folder cannot be made";
        return -1;
    }
    // Looked at again through the descriptor: what was looked at above may have been swapped since.
    const int fd = ::open(file_behind_links(folder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        why = std::string("the folder cannot be opened: ") + std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
        return fd;
    ::close(fd);
    why = "the folder is not the user's own";
    return -1;
}

int open_private_folder(const std::string& parent, const std::string& name, std::string& path) {
    const std::string own = join(parent, name);
    if (::mkdir(own.c_str(), 0700) == 0 || errno == EEXIST) {
        if (const int fd = open_if_private(own); fd >= 0) {
            path = own;
            return fd;
        }
    }
    // Taken by another user, or by something else: a new one only this user can have made.
    std::string fresh = own + "-XXXXXX";
    if (!::mkdtemp(fresh.data())) return -1;
    const int fd = open_if_private(fresh);
    if (fd >= 0) path = fresh;
    return fd;
}

std::optional<std::string> find_file_case_blind(const std::string& path) {
    if (file_exists(path)) return path;
    const std::string dir = dir_name(path);
    const std::string name = base_name(path);
    if (name.empty()) return std::nullopt;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<std::string> found;
    while (dirent* e = ::readdir(d)) {
        if (iequals(e->d_name, name)) {
            const bool bare = path.find_first_of("/\\") == std::string::npos;
            std::string candidate = bare ? std::string(e->d_name) : join(dir, e->d_name);
            if (file_exists(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    ::closedir(d);
    return found;
}

bool found_case_blind(const std::string& name, const std::string& path) {
    if (file_exists(name)) return false;
    const auto named = folder_entry(name);
    const auto written = folder_entry(file_behind_links(path));
    return named && written && named->device == written->device && named->inode == written->inode &&
           iequals(named->name, written->name);
}

std::optional<std::string> find_companion(const std::string& path, std::string_view ext) {
    return find_file_case_blind(change_extension(path, ext));
}

} // namespace platform
