// A scratch directory per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

struct test_dir {
    std::filesystem::path path;

    explicit test_dir(const std::filesystem::path &base = std::filesystem::temp_directory_path())
    {
        std::string pattern = (base / "morvex-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~test_dir() { std::filesystem::remove_all(path); }

    void write(const std::string &relative, const std::string &content) const
    {
        std::filesystem::path file = path / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }
};
