#pragma once
#include <string>
#include <cstdlib>
#include <unistd.h>
#include <sys/stat.h>
#include <fstream>

// A fresh folder under the temp folder, removed with its files at the end of the test.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/halbrook-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file(const std::string& name) const { return path + "/" + name; }
    void write(const std::string& name, const std::string& data) const {
        std::ofstream(file(name), std::ios::binary) << data;
    }
};
