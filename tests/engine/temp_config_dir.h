#pragma once
// Points the configuration folder at a fresh temporary folder for one test, so that no test reads or
// writes the user's real one, and puts the environment back afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kz::engine::testing {

class TempConfigDir : public ::testing::Test {
protected:
    void SetUp() override {
        saved_xdg_ = get("XDG_CONFIG_HOME");
        saved_home_ = get("HOME");
        std::string pattern = (std::filesystem::temp_directory_path() / "kz-config-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", saved_xdg_);
        restore("HOME", saved_home_);
        std::error_code ec;
        std::filesystem::permissions(dir(), std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(root_, ec);
    }

    // The folder the code under test uses.
    std::filesystem::path dir() const { return root_ / "VorlaViewer"; }

    void write(const std::string& name, const std::string& text) const {
        std::filesystem::create_directories(dir());
        std::ofstream(dir() / name, std::ios::binary) << text;
    }
    std::optional<std::string> read(const std::string& name) const {
        std::ifstream in(dir() / name, std::ios::binary);
        if (!in) return std::nullopt;
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir() / name); }

    // No configuration folder at all: neither variable set.
    static void unset_all() {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("HOME");
    }

private:
    static std::optional<std::string> get(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }

    std::filesystem::path root_;
    std::optional<std::string> saved_xdg_;
    std::optional<std::string> saved_home_;
};

// Reads a committed fixture from tests/data.
inline std::string read_fixture(const std::string& relative) {
    std::ifstream in(std::filesystem::path(KZ_TEST_DATA) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kz::engine::testing
