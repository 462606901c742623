// What a test's code under test reads, by the kernel's count rather than by the time it takes: the bytes
// this process and every child it has waited for (and theirs, once waited for) have read through read(),
// pread() and the like, from files, pipes or sockets (rchar of /proc/self/io). A whole read of a large
// file shows as its size however busy the machine is, where its time does not.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace testsupport {

// The count so far; 0 when the kernel does not give it, so a test also checks that what it reads counts.
inline std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        if (!(io >> value)) break;
        if (key == "rchar:") return value;
    }
    return 0;
}

} // namespace testsupport
