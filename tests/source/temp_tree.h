#pragma once
// A folder tree in a fresh temporary folder, removed with everything in it when the fixture dies.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kz::testing {

class TempTree {
public:
    TempTree() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kz_source_XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    const std::filesystem::path& root() const { return root_; }

    // A file at root/rel (rel may be raw bytes, not UTF-8), its folders made as needed.
    std::filesystem::path file(const std::string& rel, const std::string& content = "data") const {
        std::filesystem::path p = root_ / rel;
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        std::ofstream(p, std::ios::binary) << content;
        return p;
    }
    std::filesystem::path dir(const std::string& rel) const {
        std::filesystem::path p = root_ / rel;
        std::error_code ec;
        std::filesystem::create_directories(p, ec);
        return p;
    }
    // A symbolic link at root/rel pointing at `target`.
    std::filesystem::path link(const std::string& rel, const std::filesystem::path& target) const {
        std::filesystem::path p = root_ / rel;
        (void)::symlink(target.c_str(), p.c_str());
        return p;
    }

private:
    std::filesystem::path root_;
};

}  // namespace kz::testing
