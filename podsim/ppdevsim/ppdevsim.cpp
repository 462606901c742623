// The kernel's ppdev as the simulated pods see it, for whole-program runs: preloaded (LD_PRELOAD) into
// the program, it answers the opening of /dev/parportN and /proc/sys/dev/parport/parportN/base-addr and
// the ppdev requests on those devices from the scenario named by HALBROOK_PODSIM (the pods with an
// `lpt_base`, parport0 first). Every other file goes to the C library as it is.
#include "podsim/fake_library.h"
#include "podsim/podsim.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <map>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#define PPDEVSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Shim {
    bool started = false;
    std::map<int, std::uint32_t> devices; // open descriptor -> port base
};
Shim g;

void start() {
    podsim::fake_library::start(g.started);
}

using OpenFn = int (*)(const char*, int, ...);
using CloseFn = int (*)(int);
using IoctlFn = int (*)(int, unsigned long, ...);

template <class Fn> Fn next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The kernel's port number in a path after `prefix`, or -1.
int port_number(const char* path, const char* prefix, const char* suffix) {
    const std::size_t n = std::strlen(prefix);
    if (std::strncmp(path, prefix, n) != 0) return -1;
    char* end = nullptr;
    const long v = std::strtol(path + n, &end, 10);
    if (end == path + n || std::strcmp(end, suffix) != 0 || v < 0 || v > 15) return -1;
    return int(v);
}

std::uint32_t base_of(int n) {
    start();
    const auto bases = podsim::lpt_bases();
    return n >= 0 && std::size_t(n) < bases.size() ? bases[std::size_t(n)] : 0;
}

// -2: not ours; otherwise the result of the open.
int open_simulated(const char* path) {
    if (!path) return -2;
    int n = port_number(path, "/proc/sys/dev/parport/parport", "/base-addr");
    if (n >= 0) {
        const std::uint32_t base = base_of(n);
        if (base == 0) {
            errno = ENOENT;
            return -1;
        }
        const int fd = memfd_create("base-addr", MFD_CLOEXEC);
        if (fd < 0) return -1;
        const std::string text = std::to_string(base) + "\t" + std::to_string(base + 0x400) + "\n";
        if (write(fd, text.data(), text.size()) != ssize_t(text.size())) return -1;
        lseek(fd, 0, SEEK_SET);
        return fd;
    }
    n = port_number(path, "/dev/parport", "");
    if (n < 0) return -2;
    const std::uint32_t base = base_of(n);
    if (base == 0) {
        errno = ENOENT;
        return -1;
    }
    const int fd = next<OpenFn>("open")("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd >= 0) g.devices[fd] = base;
    return fd;
}

int open_any(const char* name, const char* path, int flags, va_list ap) {
    const int sim = open_simulated(path);
    if (sim != -2) return sim;
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(ap, int)) : 0;
    return next<OpenFn>(name)(path, flags, mode);
}

} // namespace

PPDEVSIM_EXPORT int open(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int r = open_any("open", path, flags, ap);
    va_end(ap);
    return r;
}

PPDEVSIM_EXPORT int open64(const char* path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    const int r = open_any("open64", path, flags, ap);
    va_end(ap);
    return r;
}

PPDEVSIM_EXPORT int close(int fd) {
    if (g.devices.erase(fd)) podsim::save_flash_files(); // the flash file shows what the run left
    return next<CloseFn>("close")(fd);
}

PPDEVSIM_EXPORT int ioctl(int fd, unsigned long request, ...) {
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    auto it = g.devices.find(fd);
    if (it == g.devices.end()) return next<IoctlFn>("ioctl")(fd, request, arg);
    const std::uint32_t base = it->second;
    auto* v = static_cast<unsigned char*>(arg);
    switch (request) {
    case PPCLAIM:
    case PPRELEASE:
        return 0;
    case PPRDATA:
        *v = podsim::lpt_read(base, 0);
        return 0;
    case PPRSTATUS:
        *v = podsim::lpt_read(base, 1);
        return 0;
    case PPRCONTROL:
        *v = podsim::lpt_read(base, 2);
        return 0;
    case PPWDATA:
        podsim::lpt_write(base, 0, *v);
        return 0;
    case PPWCONTROL:
        podsim::lpt_write(base, 2, std::uint8_t(*v & 0x0F)); // the kernel passes the four control lines
        return 0;
    default:
        errno = EINVAL;
        return -1;
    }
}
