/*
 * Tells whether a file is in use by this process, and loads a shared library whose exports it
 * writes into the caller's slots. file_in_use_by_process checks the program file first, then every
 * line of /proc/self/maps, then the objects the dynamic loader holds. load tries the library
 * beside the program before the loader's own search. bind fills the slots, and load_path also ends
 * in it. unload empties the slots of the last binding before it closes the handle.
 */
#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/program_folder.h"

#include <cstdio>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace platform {

namespace {

// Two names are the same file when device and inode match; a failed stat answers no.
bool same_identity(const char* path, const struct stat& target) {
    struct stat st {};
    return ::stat(path, &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino;
}

struct LoadedSearch {
    const struct stat* target;
    bool found;
};

// Returning nonzero makes dl_iterate_phdr stop at the first match; objects with an empty name are
// skipped.
int check_loaded_object(dl_phdr_info* info, std::size_t, void* data) {
    auto* search = static_cast<LoadedSearch*>(data);
    if (info->dlpi_name && info->dlpi_name[0] && same_identity(info->dlpi_name, *search->target))
        search->found = true;
    return search->found ? 1 : 0;
}

} // namespace

FileInUse file_in_use_by_process(const std::string& path) {
    struct stat target {};
    // A missing or non-regular file answers no without any scan.
    if (::stat(path.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return FileInUse::no;
    if (same_identity("/proc/self/exe", target)) return FileInUse::program_file;
    // Every file mapped into memory as the kernel lists it: "range perms offset major:minor inode name".
    // The name is looked at too, for file systems that list another device than stat gives.
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device;
        unsigned long long inode = 0;
        // Anonymous mappings carry inode 0 and are skipped, as is a line that does not parse.
        if (!(fields >> range >> perms >> offset >> device >> inode) || inode == 0) continue;
        unsigned major_number = 0, minor_number = 0;
        // The device field is hexadecimal: "08:01" gives major 8 and minor 1.
        if (std::sscanf(device.c_str(), "%x:%x", &major_number, &minor_number) == 2 &&
            makedev(major_number, minor_number) == target.st_dev && inode == target.st_ino)
            return FileInUse::mapped_file;
        std::string name;
        // The rest of the line, spaces dropped; entries such as "[heap]" fail the '/' test.
        std::getline(fields >> std::ws, name);
        if (!name.empty() && name[0] == '/' && same_identity(name.c_str(), target))
            return FileInUse::mapped_file;
    }
    // Without /proc: the objects the dynamic loader holds.
    LoadedSearch search{&target, false};
    ::dl_iterate_phdr(&check_loaded_object, &search);
    return search.found ? FileInUse::mapped_file : FileInUse::no;
}

// A name that already ends in .so, or has ".so." in it, is kept; any other becomes "lib", its
// lowercased base and ".so", with a .dll extension dropped first.
std::string shared_library_name(const std::string& dll_name) {
    std::string base = base_name(dll_name);
    if (extension_is(base, ".so") || base.find(".so.") != std::string::npos) return base;
    if (extension_is(base, ".dll")) base = strip_extension(base);
    return "lib" + to_lower(base) + ".so";
}

bool DynLib::load(const std::string& dll_name, const std::vector<Export>& exports) {
    unload();
    error_.clear();
    const std::string so = shared_library_name(dll_name);
    const std::string local = join(program_folder(), so);
    void* h = nullptr;
    // When the copy beside the program fails to open, its error is the one reported, even if the
    // second attempt also fails.
    if (file_exists(local)) {
        h = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h)
            path_ = local;
        else
            error_ = ::dlerror();
    }
    if (!h) {
        // A bare name, so dlopen searches the loader's usual paths.
        h = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h)
            path_ = so;
        else if (error_.empty())
            error_ = ::dlerror();
    }
    return bind(h, exports);
}

bool DynLib::load_path(const std::string& absolute_path, const std::vector<Export>& exports) {
    unload();
    error_.clear();
    void* h = nullptr;
    if (!is_absolute(absolute_path))
        error_ = "not an absolute path";
    else if (!file_exists(absolute_path))
        error_ = "not found";
    else if (!(h = ::dlopen(absolute_path.c_str(), RTLD_NOW | RTLD_LOCAL)))
        error_ = ::dlerror();
    if (h) path_ = absolute_path;
    return bind(h, exports);
}

bool DynLib::bind(void* h, const std::vector<Export>& exports) {
    // Every slot is nulled first, so a failed load leaves none pointing into an earlier library.
    for (const auto& e : exports)
        *e.slot = nullptr;
    if (!h) return false;
    for (const auto& e : exports) {
        void* f = ::dlsym(h, e.name);
        // An optional export that is missing stays null; a required one fails the whole load.
        if (!f && !e.optional) {
            error_ = std::string("missing export ") + e.name;
            for (const auto& x : exports)
                *x.slot = nullptr;
            ::dlclose(h);
            path_.clear();
            return false;
        }
        *e.slot = f;
    }
    handle_ = h;
    bound_ = exports;
    return true;
}

void DynLib::unload() {
    // The slots are nulled before dlclose, so none is left pointing into unmapped code.
    for (const auto& e : bound_)
        *e.slot = nullptr;
    release();
}

void DynLib::release() {
    bound_.clear();
    if (handle_) ::dlclose(handle_);
    handle_ = nullptr;
    path_.clear();
}

} // namespace platform
