#pragma once
// Shared by the command-line tests: argument vectors written as one list, and golden files.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace kz::cli::testing {

// An argument vector with the program path in front, as the process receives it.
inline std::vector<std::string> argv(std::initializer_list<std::string> args) {
    std::vector<std::string> out{"/usr/bin/vorla"};
    out.insert(out.end(), args);
    return out;
}

// Parses `args` (after the program path), failing the test on any error.
inline Cli parse_ok(std::initializer_list<std::string> args) {
    auto cli = parse_from(argv(args), "1.0");
    EXPECT_TRUE(cli) << (cli ? "" : cli.error().text);
    return cli ? *std::move(cli) : Cli{};
}

// Compares `actual` with tests/data/cli/<name> byte for byte. With KZ_UPDATE_GOLDEN set in the
// environment the file is rewritten instead; review the diff before committing it.
inline void expect_golden(const std::string& name, const std::string& actual) {
    const std::filesystem::path path = std::filesystem::path(KZ_TEST_DATA) / "cli" / name;
    if (std::getenv("KZ_UPDATE_GOLDEN")) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "missing golden file " << path;
    const std::string expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(actual, expected) << "differs from " << path;
}

}  // namespace kz::cli::testing
