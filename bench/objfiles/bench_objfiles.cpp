// Load speed of the S-record and Intel HEX readers against srecord's library in the same process (the
// same file read into its memory image) and against srec_cat as a process, on the same files. Both our
// readers must be at least twice as fast as the library at 4 MiB.
// The images are made at run time with srec_cat in a temp folder: 1, 2 and 4 MiB files of each
// kind, so that the figures also show whether the load time grows linearly with the file size. A last
// row loads files that repeat one record 3,000 and 30,000 times (records that all overlap): their time
// per record must not grow with their number. The last loads 16 MiB of zero bytes and 16 MiB of random
// bytes: the zeros may take at most 3 times as long.
#include "objfiles/load_dispatcher.h"
#include "objfiles/object_records.h"
#include "objfiles/objfiles.h"
#include "platform/clock.h"
#include "shell/status.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef HALBROOK_WITH_SRECORD
#include <srecord/input/file/intel.h>
#include <srecord/memory.h>

// The package leaves out the Motorola reader's header; its create function is all the bench needs.
namespace srecord {
class input_file_motorola {
public:
    static input_file::pointer create(const std::string& file_name);
};
} // namespace srecord
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr int kRuns = 9;

long long file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

bool run(const std::string& cmd) {
    return std::system(cmd.c_str()) == 0;
}

// Writes an image of random data whose file is about `target` bytes long. Each 32-byte data line
// takes about 2.4 bytes of text per byte of data in either format.
bool make_image(const std::string& path, bool intel, long long target) {
    const long long data = target * 10 / 24;
    char range[64];
    std::snprintf(range, sizeof range, "0x%llX", data);
    const std::string fmt = intel ? "-intel" : "-motorola -address-length=3";
    return run("srec_cat -generate 0 " + std::string(range) + " -random -o '" + path + "' " + fmt +
               " -output-block-size 32 2>/dev/null");
}

// The processor time this process has used, in microseconds: what a load in it costs, whatever else the
// machine runs meanwhile (a busy machine's other work made the wall-clock figures of one run differ from
// the next by half).
std::uint64_t process_time_us() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(t.tv_nsec) / 1000u;
}

// Best of kRuns, in microseconds: of the process's own time for work in this process, of the wall clock
// for a peer run as a process of its own.
template <class Fn> double best_us(Fn fn, bool in_process = true) {
    double best = 1e30;
    for (int i = 0; i < kRuns; ++i) {
        const std::uint64_t t0 = in_process ? process_time_us() : platform::now_us();
        if (!fn()) return -1;
        const std::uint64_t t1 = in_process ? process_time_us() : platform::now_us();
        best = std::min(best, static_cast<double>(t1 - t0));
    }
    return best;
}

// srecord's library: the whole file into its memory image. False when the library is not built in.
bool srecord_library_load(const std::string& file, bool intel) {
#ifdef HALBROOK_WITH_SRECORD
    srecord::memory image;
    image.reader(intel ? srecord::input_file_intel::create(file) : srecord::input_file_motorola::create(file),
                 srecord::defcon_ignore, srecord::defcon_fatal_error);
    return true;
#else
    (void)file;
    (void)intel;
    return false;
#endif
}

// An S-record file that repeats one 16-byte S1 record at 0x4000 `copies` times.
bool make_overlapping_image(const std::string& path, int copies) {
    std::string line = "S1134000";
    unsigned sum = 0x13 + 0x40 + 0x00;
    for (int i = 0; i < 16; ++i) {
        line += "5A";
        sum += 0x5A;
    }
    char check[4];
    std::snprintf(check, sizeof check, "%02X", ~sum & 0xFF);
    line += std::string(check) + "\n";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (int i = 0; i < copies; ++i)
        std::fputs(line.c_str(), f);
    return std::fclose(f) == 0;
}

// Load time of overlapping records, 30,000 against 3,000: quadratic work would show as a factor of ten
// in the time per record. Returns the failures.
int overlapping_rows(const std::string& dir) {
    double per_record[2] = {0, 0};
    int row = 0;
    for (int copies : {3000, 30000}) {
        const std::string file = dir + "/overlap" + std::to_string(copies) + ".s19";
        if (!make_overlapping_image(file, copies)) return 1;
        const double ours = best_us([&] {
            objfiles::free_current_object_records();
            return objfiles::load_current_object_debug_file(file, objfiles::LOAD_OBJECT_ONLY);
        });
        if (ours < 0) {
            std::fprintf(stderr, "load of %s failed\n", file.c_str());
            return 1;
        }
        std::printf("%-8s %9.2f %9d %9.1f   (every record at $4000)\n", "overlap",
                    static_cast<double>(file_size(file)) / (1 << 20), copies, ours / 1000);
        per_record[row++] = ours / copies;
    }
    const double growth = per_record[1] / per_record[0];
    std::printf("overlap  time per record, 30,000 against 3,000: %.2f (1.00 = linear, at most 3.00)\n",
                growth);
    return growth > 3.0 ? 1 : 0;
}

// Writes `size` bytes: all zero (a file whose data never reached the disk), or random.
bool make_filler(const std::string& path, std::size_t size, bool random) {
    std::string bytes(size, '\0');
    if (random) {
        std::uint32_t x = 0x9E3779B9u;
        for (char& c : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A 16 MiB object file of zero bytes against 16 MiB of random bytes: neither is an object file, and every
// reader must turn both away in time linear in the file. At most 3 times the random file's time.
int zero_filled_row(const std::string& dir) {
    double ms[2] = {0, 0};
    for (const bool random : {false, true}) {
        const std::string file = dir + (random ? "/random.s19" : "/zeros.s19");
        if (!make_filler(file, 16u << 20, random)) return 1;
        const double us = best_us([&] {
            objfiles::load_current_object_debug_file(file, objfiles::LOAD_OBJECT_ONLY);
            return true;
        });
        ms[random ? 1 : 0] = us / 1000;
        std::printf("%-8s %9.2f %9d %9.1f   (%s bytes, no reader takes it)\n", random ? "random" : "zeros",
                    static_cast<double>(file_size(file)) / (1 << 20), 0, us / 1000,
                    random ? "random" : "zero");
    }
    const double ratio = ms[0] / ms[1];
    std::printf("zeros    16 MiB of zero bytes against 16 MiB of random bytes: %.2f (at most 3.00)\n", ratio);
    return ratio > 3.0 ? 1 : 0;
}

} // namespace

int main() {
    if (!run("command -v srec_cat >/dev/null 2>&1")) {
        std::fprintf(stderr, "srec_cat is not installed\n");
        return 1;
    }
    char tmpl[] = "/tmp/halbrook-bench-objfiles-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    const std::string dir = tmpl;
    shell::init_status();
    objfiles::init_object_files();

    int failures = 0;
    std::printf("%-8s %9s %9s %9s %9s %8s %12s %8s %10s\n", "format", "file MiB", "records", "ours ms",
                "lib ms", "lib/ours", "srec_cat ms", "ratio", "ours MB/s");
    std::string file_4[2];
    for (bool intel : {false, true}) {
        double per_byte_1 = 0, per_byte_4 = 0;
        for (int mib : {1, 2, 4}) {
            const std::string file = dir + "/image" + std::to_string(mib) + (intel ? ".hex" : ".s19");
            if (!make_image(file, intel, static_cast<long long>(mib) << 20)) {
                std::fprintf(stderr, "srec_cat could not make %s\n", file.c_str());
                return 1;
            }
            const long long size = file_size(file);
            const double ours = best_us([&] {
                objfiles::free_current_object_records();
                return objfiles::load_current_object_debug_file(file, objfiles::LOAD_OBJECT_ONLY);
            });
            std::uint32_t records = 0;
            for (auto* r = objfiles::rewind_object_records(); r; r = r->next)
                ++records;
            const std::string bin = dir + "/out.bin";
            const std::string peer_cmd = "srec_cat '" + file + "'" + (intel ? " -intel" : "") + " -o '" +
                                         bin + "' -binary 2>/dev/null";
            const double peer = best_us([&] { return run(peer_cmd); }, false);
            // The library warns about the missing start address record on standard error.
            std::fflush(stderr);
            const int saved_stderr = ::dup(2);
            if (std::FILE* null = std::fopen("/dev/null", "w")) {
                ::dup2(::fileno(null), 2);
                std::fclose(null);
            }
            const double lib = best_us([&] { return srecord_library_load(file, intel); });
            ::dup2(saved_stderr, 2);
            ::close(saved_stderr);
            if (ours < 0 || peer < 0) {
                std::fprintf(stderr, "load of %s failed\n", file.c_str());
                ++failures;
                continue;
            }
            std::printf("%-8s %9.2f %9u %9.1f %9.1f %8.2f %12.1f %8.2f %10.1f\n", intel ? "ihex" : "srec",
                        static_cast<double>(size) / (1 << 20), records, ours / 1000, lib / 1000, lib / ours,
                        peer / 1000, ours / peer, static_cast<double>(size) / ours);
            if (mib == 4) {
                file_4[intel ? 1 : 0] = file;
                if (lib > 0 && lib < 2 * ours) {
                    std::fprintf(stderr, "%s: less than twice as fast as srecord's library\n",
                                 intel ? "ihex" : "srec");
                    ++failures;
                }
            }
            if (mib == 1) per_byte_1 = ours / static_cast<double>(size);
            if (mib == 4) per_byte_4 = ours / static_cast<double>(size);
        }
        std::printf("%-8s time per byte, 4 MiB against 1 MiB: %.2f (1.00 = linear)\n",
                    intel ? "ihex" : "srec", per_byte_4 / per_byte_1);
    }

    // The bound takes the two 4 MiB loads timed in turns, so that a change in what else the machine runs
    // between the two tables above does not fall on one format alone.
    double ours_4[2] = {1e30, 1e30};
    for (int i = 0; i < 2 * kRuns; ++i) {
        for (int k = 0; k < 2; ++k) {
            objfiles::free_current_object_records();
            const std::uint64_t t0 = process_time_us();
            objfiles::load_current_object_debug_file(file_4[k], objfiles::LOAD_OBJECT_ONLY);
            ours_4[k] = std::min(ours_4[k], static_cast<double>(process_time_us() - t0));
        }
    }
    std::printf("ihex/srec at 4 MiB, loaded in turns: %.2f (at most 1.50)\n", ours_4[1] / ours_4[0]);
    if (ours_4[1] > 1.5 * ours_4[0]) ++failures;
    failures += overlapping_rows(dir);
    failures += zero_filled_row(dir);
    objfiles::shutdown_object_files();
    shell::shutdown_status();
    std::filesystem::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
