#include "platform/dynlib.h"
#include "platform/paths.h"
#include "platform/program_folder.h"

#include <dlfcn.h>

namespace platform {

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
    if (file_exists(local)) {
        h = ::dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h)
            path_ = local;
        else
            error_ = ::dlerror();
    }
    if (!h) {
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
    for (const auto& e : exports)
        *e.slot = nullptr;
    if (!h) return false;
    for (const auto& e : exports) {
        void* f = ::dlsym(h, e.name);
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
