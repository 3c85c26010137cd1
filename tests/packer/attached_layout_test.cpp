// The attached data the packer writes, read back byte by byte against the format.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zstd.h>

#include "commands/pack.hpp"
#include "payload/attached_writer.hpp"
#include "pe/pe_image.hpp"
#include "support/byte_order.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using bytes = std::vector<unsigned char>;

namespace {

// Decodes exactly one frame starting at offset 3; returns its content and its length.
bytes decode_frame(const bytes &attached, std::size_t &frame_size)
{
    // The frame's own blocks give its length; the file size would not, since zero fill and the
    // trailer follow the frame.
    frame_size = ZSTD_findFrameCompressedSize(attached.data() + 3, attached.size() - 3);
    EXPECT_FALSE(ZSTD_isError(frame_size));
    bytes out;
    ZSTD_DCtx *d = ZSTD_createDCtx();
    ZSTD_inBuffer in = {attached.data() + 3, frame_size, 0};
    bytes window(1 << 16);
    while (in.pos < in.size) {
        ZSTD_outBuffer o = {window.data(), window.size(), 0};
        size_t r = ZSTD_decompressStream(d, &o, &in);
        EXPECT_FALSE(ZSTD_isError(r));
        // The expectation above records a failure but does not leave the loop. Without this break,
        // an error that keeps in.pos from advancing would repeat forever.
        if (ZSTD_isError(r))
            break;
        out.insert(out.end(), window.begin(), window.begin() + o.pos);
    }
    ZSTD_freeDCtx(d);
    return out;
}

bytes le_name(const std::u16string &name)
{
    return morvex::encode_record_name(name);
}

TEST(AttachedLayout, HeaderFrameZeroFillAndTrailerAsTheLauncherReadsThem)
{
    test_dir dir;
    dir.write("app/entry.dll", "MZ-entry");
    dir.write("app/data/a.txt", "alpha");
    dir.write("app/data/empty.bin", "");
    auto records = morvex::collect_records(dir.path / "app/entry.dll", {dir.path / "app/data"});
    morvex::compress_options options;
    options.level = 3;
    morvex::pack_summary summary = morvex::write_attached_file(dir.path / "out.att", records, options);
    bytes attached = morvex::read_whole_file((dir.path / "out.att").string());

    ASSERT_EQ(summary.attached_bytes, attached.size());
    ASSERT_EQ(std::string(attached.begin(), attached.begin() + 3), "QOZ");
    std::size_t frame_size = 0;
    bytes stream = decode_frame(attached, frame_size);

    bytes expected;
    auto add = [&](const std::u16string &name, const std::string &data) {
        bytes n = le_name(name);
        expected.insert(expected.end(), n.begin(), n.end());
        morvex::append_le64(expected, data.size());
        expected.insert(expected.end(), data.begin(), data.end());
    };
    add(u"entry.dll", "MZ-entry");
    add(u"data\\a.txt", "alpha");
    add(u"data\\empty.bin", "");
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(stream, expected);

    // Frame header: descriptor 4 (a content checksum, no content size, not single
    // segment), then the smallest window that covers the stream.
    EXPECT_EQ(attached[3 + 4], 0x04);
    EXPECT_EQ(attached[3 + 5], (morvex::window_log_for(expected.size(), 3) - 10) << 3);

    std::size_t trailer_at = attached.size() - 8;
    EXPECT_EQ(trailer_at % 8, 0u);
    EXPECT_EQ(morvex::le64_at(attached, trailer_at), trailer_at);
    ASSERT_LE(3 + frame_size, trailer_at);
    EXPECT_LT(trailer_at - (3 + frame_size), 8u);
    for (std::size_t i = 3 + frame_size; i < trailer_at; i++)
        EXPECT_EQ(attached[i], 0) << "zero fill at " << i;
}

// The log is the smallest power of two that holds the stream, kept between 10 and the level's cap.
// At level 19, 1024 bytes fit in 2^10 but 1025 need 11, and from 2^23 + 1 bytes on it stays at 23.
// Level 22 stops at 27.
TEST(AttachedLayout, WindowCoversTheStreamButNeverExceedsTheLevelsOwnOrTheDecoderLimit)
{
    struct {
        std::uint64_t size;
        int level;
        int log;
    } cases[] = {{0, 19, 10},        {1, 19, 10},          {1024, 19, 10},        {1025, 19, 11},
                 {(1u << 20) + 1, 19, 21}, {(1u << 23) + 1, 19, 23}, {1ull << 27, 19, 23},
                 {1ull << 40, 19, 23}, {1ull << 27, 3, 21},   {1ull << 27, 1, 19},
                 {1ull << 27, 22, 27}, {(1ull << 27) + 1, 22, 27}, {1ull << 40, 22, 27}};
    for (auto c : cases)
        EXPECT_EQ(morvex::window_log_for(c.size, c.level), c.log)
            << "stream of " << c.size << " bytes at level " << c.level;
}

TEST(AttachedLayout, JobsAreManyAndSmallFromTheStreamSizeAloneWithAQuarterOfAJobAsHistory)
{
    constexpr std::uint64_t MiB = 1u << 20;
    struct {
        std::uint64_t size;
        int window_log;
        std::uint64_t job, history;
    } cases[] = {
        {0, 10, MiB, 1u << 10},  // a window smaller than a quarter job: the whole window
        {3 * MiB, 21, MiB, MiB / 4},
        {128 * MiB - 1, 23, MiB, MiB / 4},
        {128 * MiB, 23, 2 * MiB, MiB / 2},
        {268930296, 23, 4 * MiB, MiB},  // the bench's "app" at level 19: 65 jobs
        {2048 * MiB - 1, 23, 16 * MiB, 4 * MiB},
        {2048 * MiB, 23, 32 * MiB, 8 * MiB},  // zstd's own job and history at level 19
        {std::uint64_t{1} << 40, 23, 32 * MiB, 8 * MiB},
        {std::uint64_t{1} << 40, 21, 8 * MiB, 2 * MiB},
        {std::uint64_t{1} << 40, 27, 512 * MiB, 128 * MiB},
        {64 * MiB, 17, MiB, std::uint64_t{1} << 17},
    };
    for (auto c : cases) {
        morvex::job_layout jobs = morvex::job_layout_for(c.size, c.window_log);
        // zstd's overlap: the window shortened by one halving for each step below 9.
        std::uint64_t history = std::uint64_t{1} << (c.window_log - (9 - jobs.overlap_log));
        EXPECT_EQ(jobs.job_size, c.job) << "stream of " << c.size << " bytes, window log " << c.window_log;
        EXPECT_EQ(history, c.history) << "stream of " << c.size << " bytes, window log " << c.window_log;
    }
}

TEST(AttachedLayout, OutputOfManyJobsDoesNotDependOnTheNumberOfThreads)
{
    test_dir dir;
    std::string big;
    for (unsigned i = 0; i < 3u << 20; i++)
        big.push_back(static_cast<char>((i * 7919u) >> 5));
    dir.write("entry.dll", big);
    auto records = morvex::collect_records(dir.path / "entry.dll", {});
    const int level = 3;
    int window_log = morvex::window_log_for(big.size(), level);
    ASSERT_GT(big.size(), 2 * morvex::job_layout_for(big.size(), window_log).job_size)
        << "the stream fits in two jobs, so the workers' order could not show";

    bytes first;
    for (int threads : {1, 2, 8}) {
        morvex::compress_options options;
        options.level = level;
        options.threads = threads;
        fs::path out = dir.path / ("threads-" + std::to_string(threads) + ".att");
        morvex::write_attached_file(out, records, options);
        bytes attached = morvex::read_whole_file(out.string());
        if (first.empty())
            first = attached;
        else
            EXPECT_EQ(attached, first) << threads << " threads";
    }
}

}  // namespace
