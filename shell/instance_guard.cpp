#include "shell/instance_guard.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/program_folder.h"

namespace shell {

InstanceGuardState instance_guard;

namespace {

const char activate_text[] = "activate";

std::uint64_t fnv1a64(const std::string& s) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string full_program_path(const std::string& program_file) {
    const std::string f = program_file.empty() ? platform::program_file() : program_file;
    return platform::absolute_path(f);
}

bool fill_socket_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() + 1 > sizeof addr.sun_path) return false; // too long for a socket name
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The first instance listens for activation requests; a failure only means nobody can wake it.
void open_activation_socket() {
    sockaddr_un addr;
    if (!fill_socket_address(instance_guard.socket_path, addr)) return;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // We hold the lock, so a socket file left here belongs to a finished run.
    ::unlink(instance_guard.socket_path.c_str());
    const mode_t old = ::umask(0077);
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return;
    }
    instance_guard.listen_fd = fd;
}

} // namespace

std::string instance_marker_folder() {
    // A runtime folder of another user (left in the environment by su) is none of ours.
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (run && *run && ::stat(run, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) return run;
    return platform::temp_folder();
}

std::string instance_marker_path(const std::string& program_file, const std::string& extension) {
    char name[96];
    std::snprintf(name, sizeof name, "halbrook-%u-%016llx%s", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(fnv1a64(full_program_path(program_file))),
                  extension.c_str());
    return platform::join(instance_marker_folder(), name);
}

void init_instance_guard() {
    CloseInstanceMarker();
    instance_guard = InstanceGuardState{};
}

void shutdown_instance_guard() {
    CloseInstanceMarker();
}

bool OtherInstanceRunning(const std::string& program_file) {
    CloseInstanceMarker();
    instance_guard.failure.clear();
    instance_guard.lock_path = instance_marker_path(program_file, ".lock");
    instance_guard.socket_path = instance_marker_path(program_file, ".sock");
    // A marker that cannot be taken counts as held: whatever stands in its place, a second run of the
    // program file never drives the same pod beside the first.
    const auto not_taken = [](const std::string& why) {
        instance_guard.failure = why;
        return true;
    };
    const int fd = ::open(instance_guard.lock_path.c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return not_taken(errno == ELOOP ? "a symbolic link stands in its place" : std::strerror(errno));
    struct stat st {};
    std::string why;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "it is not a regular file";
    else if (st.st_uid != ::getuid())
        why = "it belongs to another user";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        why = errno == EWOULDBLOCK ? "" : std::strerror(errno);
    else {
        instance_guard.lock_fd = fd;
        open_activation_socket();
        return false;
    }
    ::close(fd);
    return why.empty() ? true : not_taken(why);
}

std::string instance_refusal_text(const std::string& program) {
    if (instance_guard.failure.empty()) return program + " is already running from this program file.";
    return program + " cannot take its single-instance marker " + instance_guard.lock_path + ": " +
           instance_guard.failure + ".";
}

void CloseInstanceMarker() {
    if (instance_guard.listen_fd >= 0) {
        close_fd(instance_guard.listen_fd);
        ::unlink(instance_guard.socket_path.c_str());
    }
    close_fd(instance_guard.lock_fd);
}

bool send_activate_to_first_instance(const std::string& program_file) {
    sockaddr_un addr;
    if (!fill_socket_address(instance_marker_path(program_file, ".sock"), addr)) return false;
    // Never waits: a listener that takes no more connections (a first instance that does not answer, or
    // whatever another user put at the name) is left alone.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool sent = false;
    ucred cred{};
    socklen_t len = sizeof cred;
    // Only to a first instance of this user's: in a shared temporary folder another user's socket can
    // stand at the name.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid())
        sent = ::send(fd, activate_text, sizeof activate_text - 1, MSG_NOSIGNAL) ==
               static_cast<ssize_t>(sizeof activate_text - 1);
    ::close(fd);
    return sent;
}

bool poll_activate_request() {
    if (instance_guard.listen_fd < 0) return false;
    bool activate = false;
    for (;;) {
        const int c = ::accept4(instance_guard.listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool same_user =
            ::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
        char buf[16] = {};
        // The sender writes its few bytes before it closes: a short blocking read with a time-out.
        timeval tv{0, 200000};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
        if (same_user && n == static_cast<ssize_t>(sizeof activate_text - 1) &&
            std::memcmp(buf, activate_text, sizeof activate_text - 1) == 0)
            activate = true;
        ::close(c);
    }
    return activate;
}

} // namespace shell
