// Reproducible packing: the same inputs give a byte-identical executable whatever the
// thread count, the order in which the files were created and their times.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pe/pe_image.hpp"
#include "sample_pack.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The offset of the first difference, or -1 when the files are equal.
long long first_difference(const fs::path &a, const fs::path &b)
{
    std::vector<unsigned char> x = morvex::read_whole_file(a.string());
    std::vector<unsigned char> y = morvex::read_whole_file(b.string());
    for (std::size_t i = 0; i < x.size() && i < y.size(); i++)
        if (x[i] != y[i])
            return static_cast<long long>(i);
    return x.size() == y.size() ? -1 : static_cast<long long>(std::min(x.size(), y.size()));
}

// The names of a directory in the order the file system lists them.
std::vector<std::string> listing(const fs::path &directory)
{
    std::vector<std::string> out;
    for (const auto &entry : fs::directory_iterator(directory))
        out.push_back(entry.path().filename().string());
    return out;
}

TEST(Reproducible, SameInputsGiveTheSameExecutableWhateverTheThreadsAndCreationOrder)
{
    // tmpfs lists a directory in the order its files were made; ext4 lists by a hash of
    // the names, the same for both trees.
    test_dir dir(fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path());
    std::vector<std::string> files;
    for (int i = 0; i < 24; i++)
        files.push_back("d" + std::to_string(i % 4) + "/s" + std::to_string(i % 3) + "/f" + std::to_string(i));
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); i++)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);

    // The second tree is created backwards, a minute older and with other permissions.
    for (std::size_t i = 0; i < files.size(); i++)
        dir.write("one/app/" + files[i], files[i] + std::string(i * 100, 'x'));
    dir.write("one/app/big.bin", big);
    dir.write("two/app/big.bin", big);
    for (std::size_t i = files.size(); i-- > 0;) {
        dir.write("two/app/" + files[i], files[i] + std::string(i * 100, 'x'));
        fs::path file = dir.path / "two/app" / files[i];
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::minutes(1));
        fs::permissions(file, fs::perms::owner_read);
    }

    ASSERT_NE(listing(dir.path / "one/app/d0/s0"), listing(dir.path / "two/app/d0/s0"))
        << "this file system lists both trees alike, so it cannot show that their order is ignored";

    // The same output name, since it names the manifest's assembly.
    morvex::pack_request one = sample_request(dir.path / "one/app.exe", {dir.path / "one/app"});
    one.compress.threads = 1;
    morvex::pack_request two = sample_request(dir.path / "two/app.exe", {dir.path / "two/app"});
    two.compress.threads = 4;
    morvex::pack(one);
    morvex::pack(two);
    EXPECT_EQ(first_difference(dir.path / "one/app.exe", dir.path / "two/app.exe"), -1);
}

}  // namespace
