// Root reads every file whatever its mode, so a test that needs a file its program cannot read (or a
// folder it cannot write) runs that part as the user nobody when the tests run as root.
#pragma once

#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

constexpr unsigned kNobody = 65534;

inline bool running_as_root() {
    return ::geteuid() == 0;
}

// Runs body in a child process, as the user `uid` (and its group of the same number) when running as
// root; the result is the body's own (false when the child could not start or change user).
inline bool run_as_user(unsigned uid, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (running_as_root() && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0))
            ::_exit(2);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The same, as nobody.
inline bool run_unprivileged(const std::function<bool()>& body) {
    return run_as_user(kNobody, body);
}

// Prefix for a shell command line that runs a program the same way.
inline std::string unprivileged_prefix() {
    return running_as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
}

} // namespace testsupport
