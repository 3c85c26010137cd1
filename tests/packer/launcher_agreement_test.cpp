// The launcher and the packer's extract unpack one packed tree to the same files.
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// A line as the reporting entry library lists a file: name, size and FNV-1a hash.
std::string file_line(const fs::path &root, const fs::path &file)
{
    std::string bytes = slurp(file);
    unsigned long long hash = 0xcbf29ce484222325ull;
    // Bytes are taken as unsigned: a signed char above 0x7F would be sign-extended and flip the
    // upper bits of the hash. The multiplication wraps modulo 2^64, as the 64-bit FNV-1a needs.
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 0x100000001b3ull;
    std::string name = fs::relative(file, root).generic_string();
    for (char &c : name)
        if (c == '/')
            c = '\\';
    // Sixteen zero-padded hex digits and the terminating null. An empty file keeps the starting
    // value, cbf29ce484222325.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", hash);
    return name + "\t" + std::to_string(bytes.size()) + "\t" + hex;
}

TEST(LauncherAgreement, ExtractAndTheLauncherUnpackTheSameTree)
{
    const fs::path exe = fs::path(MORVEX_BIN_DIR) / "tree.exe";
    process_result ran = run_under_wine(exe, {"tree"});
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Sets, because the launched program and the directory iterator may list the files in
    // different orders.
    std::set<std::string> launched;
    std::istringstream lines(ran.out);
    for (std::string line; std::getline(lines, line);) {
        // The program's lines end in CRLF and getline removes only the line feed; a carriage
        // return left behind would make every line differ from file_line's.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("file=", 0) == 0)
            launched.insert(line.substr(5));
    }

    test_dir dir;
    process_result extracted = run_process({MORVEX_PACK, "extract", exe.string(), (dir.path / "out").string()});
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    std::set<std::string> unpacked;
    for (const auto &entry : fs::recursive_directory_iterator(dir.path / "out"))
        if (entry.is_regular_file())
            unpacked.insert(file_line(dir.path / "out", entry.path()));

    // Fixing the count keeps two empty or equally short listings from passing as agreement.
    EXPECT_EQ(launched.size(), 5u) << ran.out;
    EXPECT_EQ(launched, unpacked);
}

}  // namespace
