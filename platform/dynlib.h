// Outside libraries loaded at run time. A Windows library name "NAME.dll" is the shared library
// "libname.so" (lower case), looked for in the program folder first and then on the system search path.
// One missing export and the library counts as not loaded.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

// "VKUSBV1.dll" -> "libvkusbv1.so"; a name that already ends in ".so" is kept.
std::string shared_library_name(const std::string& dll_name);

struct Export {
    const char* name;
    // Receives the address; cleared when the library does not load and again when it is unloaded,
    // so the slot must outlive the DynLib (a module's function table, never a local copy).
    void** slot;
};

class DynLib {
public:
    DynLib() = default;
    ~DynLib() { unload(); }
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Loads the library and binds every export; on any failure nothing stays loaded or bound.
    bool load(const std::string& dll_name, const std::vector<Export>& exports);
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    // Where it was found, and why it was not.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::vector<Export> bound_;
    std::string path_, error_;
};

} // namespace platform
