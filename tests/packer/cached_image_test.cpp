// Cached images: the content identity that names their cache directory is the same for
// the same content however it was given and wherever the cache lives, and differs for any
// other content; list shows where such an image runs and extract gives its files back.
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "commands/list.hpp"
#include "packed_file.hpp"
#include "process.hpp"
#include "sample_pack.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

payload_section payload_of(const fs::path &exe)
{
    return read_payload_section(morvex::read_whole_file(exe.string()));
}

morvex::pack_request cached_request(const fs::path &output, const std::vector<fs::path> &paths = {})
{
    morvex::pack_request request = sample_request(output, paths);
    request.cached = true;
    request.manifest_name = "app";
    return request;
}

TEST(CachedImage, TheSameContentGivesTheSameIdentityAndBytesAndOtherContentAnother)
{
    test_dir dir;
    dir.write("one/data/a.txt", "first");
    dir.write("two/data/a.txt", "first");
    dir.write("changed/data/a.txt", "First");
    auto pack = [&](const std::string &tree, const std::string &output, auto &&adjust) {
        morvex::pack_request request = cached_request(dir.path / output, {dir.path / tree / "data"});
        adjust(request);
        morvex::pack(request);
        return payload_of(dir.path / output);
    };
    auto as_is = [](morvex::pack_request &) {};
    const payload_section one = pack("one", "one.exe", as_is);
    const payload_section two = pack("two", "two.exe", as_is);
    const payload_section changed = pack("changed", "changed.exe", as_is);
    ASSERT_TRUE(one.cached);
    EXPECT_EQ(hex_of(one.identity), hex_of(expected_identity(one.attached, dir.path)));
    EXPECT_EQ(slurp(dir.path / "one.exe"), slurp(dir.path / "two.exe"));
    EXPECT_NE(hex_of(changed.identity), hex_of(one.identity));
    EXPECT_EQ(hex_of(changed.identity), hex_of(expected_identity(changed.attached, dir.path)));

    // The identity is the content's alone: another location or subsystem keeps it.
    const payload_section elsewhere = pack("one", "elsewhere.exe", [](morvex::pack_request &request) {
        request.cache_location = "{HOME}\\.app\\cache";
        request.console = true;
    });
    EXPECT_TRUE(elsewhere.spec == u"{HOME}\\.app\\cache");
    EXPECT_EQ(hex_of(elsewhere.identity), hex_of(one.identity));

    // The same inputs packed per run: the same attached data, no identity, the flag clear.
    const payload_section per_run = pack("one", "per-run.exe", [](morvex::pack_request &request) {
        request.cached = false;
    });
    EXPECT_FALSE(per_run.cached);
    EXPECT_TRUE(per_run.spec == u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}");
    EXPECT_EQ(per_run.attached, one.attached);
}

// Attached data given verbatim is hashed as it is embedded, whatever it holds, across
// the pieces in which it is copied; packed data written to a file and given back
// verbatim makes the very same executable.
TEST(CachedImage, AttachedDataGivenVerbatimIsIdentifiedAsEmbedded)
{
    test_dir dir;
    morvex::pack_request packed = cached_request(dir.path / "packed.exe", {MORVEX_SAMPLE_GREETING});
    packed.attached_output = dir.path / "app.att";
    morvex::pack(packed);
    morvex::pack_request again = cached_request(dir.path / "again.exe");
    again.entry.clear();
    again.attached_data = dir.path / "app.att";
    morvex::pack(again);
    EXPECT_EQ(slurp(dir.path / "again.exe"), slurp(dir.path / "packed.exe"));
    EXPECT_EQ(payload_of(dir.path / "again.exe").attached, slurp(dir.path / "app.att"));

    std::string noise(5u << 19, '\0');  // two and a half times the copy's piece
    std::mt19937 random(11);
    for (char &c : noise)
        c = static_cast<char>(random());
    dir.write("noise.bin", noise);
    morvex::pack_request verbatim = cached_request(dir.path / "noise.exe");
    verbatim.entry.clear();
    verbatim.attached_data = dir.path / "noise.bin";
    morvex::pack(verbatim);
    std::vector<unsigned char> file = morvex::read_whole_file((dir.path / "noise.exe").string());
    payload_section payload = read_payload_section(file);
    EXPECT_EQ(payload.attached, noise);
    EXPECT_EQ(hex_of(payload.identity), hex_of(expected_identity(noise, dir.path)));
    std::size_t optional = optional_header_at(file);
    EXPECT_EQ(u32(file, optional + 64), image_checksum(file, optional + 64));
}

TEST(CachedImage, ListShowsWhereItRunsItsIdentityAndThatItShowsNoProgressAndExtractGivesTheFilesBack)
{
    test_dir dir;
    const std::string dll = MORVEX_SAMPLE_DLL;
    process_result packed =
        run_process({MORVEX_PACK, "-q", "-l", "3", "--kit", MORVEX_KIT_DIR, "-o", "app.exe", "--cached",
                     "--cache-location", "{HOME}\\My Apps\\app", "--no-progress", dll, MORVEX_SAMPLE_GREETING},
                    in_directory(dir.path));
    ASSERT_EQ(packed.status, 0) << packed.err;
    const std::string identity = hex_of(payload_of(dir.path / "app.exe").identity);
    ASSERT_EQ(identity.size(), 64u);

    process_result list = run_process({MORVEX_PACK, "list", "app.exe"}, in_directory(dir.path));
    EXPECT_EQ(list.status, 0) << list.err;
    const std::string records = morvex::format_listing(morvex::list_attached(dir.path / "app.exe"));
    EXPECT_EQ(list.out, records + "subsystem: GUI\n"
                                  "runs: cached in {HOME}\\My Apps\\app\\" + identity.substr(0, 32) + "\n"
                                  "content identity: " + identity + "\n"
                                  "progress: none (--no-progress)\n"
                                  "resources:\n"
                                  "  manifest 1: assembly \"app\"\n");

    process_result extract = run_process({MORVEX_PACK, "extract", "-q", "app.exe", "out"}, in_directory(dir.path));
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(files_below(dir.path / "out"),
              (std::map<std::string, std::string>{{"sample.dll", slurp(dll)},
                                                  {"greeting.txt", slurp(MORVEX_SAMPLE_GREETING)}}));
}

}  // namespace
