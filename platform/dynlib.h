// Outside libraries loaded at run time. A Windows library name "NAME.dll" is the shared library
// "libname.so" (lower case), looked for in the program folder first and then on the system search path.
// One missing export and the library counts as not loaded.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace platform {

// "VKUSBV1.dll" -> "libvkusbv1.so"; a shared library name (".so", or versioned ".so.N") is kept.
std::string shared_library_name(const std::string& dll_name);

struct Export {
    const char* name;
    // Receives the address; cleared when the library does not load and by unload().
    void** slot;
    // A missing optional export leaves its slot empty instead of failing the load.
    bool optional = false;
};

// What the file at a path is to this process, compared by device and inode so that every name of it
// counts (./x, an absolute path, a symbolic or a hard link): writing over it would pull code or data
// from under the running program.
enum class FileInUse {
    no,
    program_file, // the running program itself
    mapped_file,  // a library it has loaded, or another file mapped into its memory
};
FileInUse file_in_use_by_process(const std::string& path);

class DynLib {
public:
    DynLib() = default;
    // Closes the library but leaves the slots alone: they may be gone already by now (a table
    // copied out of a helper, a module's state reset first). unload() is the way to clear them.
    ~DynLib() { release(); }
    DynLib(const DynLib&) = delete;
    DynLib& operator=(const DynLib&) = delete;

    // Loads the library and binds every export; on any failure nothing stays loaded or bound.
    bool load(const std::string& dll_name, const std::vector<Export>& exports);
    // Loads exactly the file at an absolute path (never the search path); a relative path fails.
    bool load_path(const std::string& absolute_path, const std::vector<Export>& exports);
    // Clears every bound slot (no stale pointer into the unloaded library) and closes the library.
    void unload();
    bool loaded() const { return handle_ != nullptr; }
    // Where it was found, and why it was not.
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }

private:
    void release();
    bool bind(void* h, const std::vector<Export>& exports);
    void* handle_ = nullptr;
    std::vector<Export> bound_;
    std::string path_, error_;
};

} // namespace platform
