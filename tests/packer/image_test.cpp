// The packed sample executable's headers and its one resource, the manifest, and the
// layout of the image into which the packer writes the payload after the link.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <random>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "commands/pack.hpp"
#include "packed_file.hpp"
#include "pe/pe_format.hpp"
#include "pe/pe_image.hpp"
#include "sample_pack.hpp"
#include "support/byte_order.hpp"
#include "temp_dir.hpp"

namespace {

// Bits of the optional header's DLL characteristics. The first widens address randomisation to the
// 64-bit range and has an effect only together with the second, which allows the image to be moved
// at all.
constexpr std::uint16_t high_entropy_va = 0x0020;
constexpr std::uint16_t dynamic_base = 0x0040;
constexpr std::uint16_t nx_compat = 0x0100;
constexpr std::uint16_t terminal_server_aware = 0x8000;

morvex::pe_image sample_image()
{
    return morvex::parse_pe_image(morvex::read_whole_file(MORVEX_SAMPLE_EXE));
}

TEST(PackedImage, IsA64BitGuiExecutableWithTheRequiredSecurityFlagsAndStack)
{
    morvex::pe_image image = sample_image();
    EXPECT_EQ(image.machine, morvex::pe::machine_amd64);
    EXPECT_EQ(image.optional_magic, 0x20b);
    EXPECT_EQ(image.subsystem, morvex::pe::subsystem_gui);
    for (std::uint16_t flag : {high_entropy_va, dynamic_base, nx_compat, terminal_server_aware})
        EXPECT_TRUE(image.dll_characteristics & flag) << std::hex << "flag 0x" << flag;
    EXPECT_EQ(image.stack_reserve, 1u << 20);
    EXPECT_EQ(image.timestamp, 0u) << "a timestamp would make builds differ";
    ASSERT_FALSE(image.resource_timestamps.empty());
    for (std::uint32_t stamp : image.resource_timestamps)
        EXPECT_EQ(stamp, 0u) << "the resource compiler's time would make builds differ";
}

TEST(PackedImage, ZeroFilledBuffersTakeNoRoomInTheFile)
{
    morvex::pe_image image = sample_image();
    for (const morvex::pe_section &section : image.sections) {
        // Initialised data is stored byte for byte, zeros included, whereas .bss only has a size
        // in memory. A large buffer that moved into .data would push the section past 16 KiB.
        if (section.name == ".data") {
            EXPECT_LT(section.raw_size, 16u * 1024) << "the run state's buffers belong in .bss";
        }
    }
}

// A cached image carries its content identity between the spec (its cache location)
// and the attached data, and marks its size field; a per-run image neither. An image
// packed with --no-progress marks the same field with a flag of its own, either way.
TEST(PackedImage, PayloadIsReadOnlyDataInItsPlaceAndTheHeadersAgreeWithTheFile)
{
    test_dir dir;
    // Incompressible, so that the payload passes the size from which sections are page-aligned.
    std::string noise(3u << 20, '\0');
    std::mt19937 random(7);
    for (char &c : noise)
        c = static_cast<char>(random());
    dir.write("noise.bin", noise);
    morvex::pack(sample_request(dir.path / "large.exe", {dir.path / "noise.bin"}));
    morvex::pack_request cached = sample_request(dir.path / "cached.exe");
    cached.cached = true;
    morvex::pack(cached);
    morvex::pack_request quiet = sample_request(dir.path / "quiet.exe");
    quiet.no_progress = true;
    morvex::pack(quiet);
    morvex::pack_request quiet_cached = sample_request(dir.path / "quiet_cached.exe");
    quiet_cached.cached = quiet_cached.no_progress = true;
    morvex::pack(quiet_cached);
    const std::u16string per_run_spec = u"{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}";
    struct {
        std::filesystem::path exe;
        std::uint32_t file_alignment;
        std::u16string spec;
        bool cached;
        bool show_progress;
    } cases[] = {{MORVEX_SAMPLE_EXE, 512, per_run_spec, false, true},
                 {dir.path / "large.exe", 4096, per_run_spec, false, true},
                 {dir.path / "cached.exe", 512, u"{CACHE_DIR}\\morvex-onefile\\cached", true, true},
                 {dir.path / "quiet.exe", 512, per_run_spec, false, false},
                 {dir.path / "quiet_cached.exe", 512, u"{CACHE_DIR}\\morvex-onefile\\quiet_cached", true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.exe.string());
        std::vector<unsigned char> file = morvex::read_whole_file(c.exe.string());
        std::size_t optional = optional_header_at(file);
        EXPECT_EQ(u32(file, optional + 36), c.file_alignment);
        EXPECT_EQ(u32(file, optional + 64), image_checksum(file, optional + 64));

        morvex::pe_image image = morvex::parse_pe_image(file);
        std::uint32_t file_end = 0, address_end = 0, initialised = 0;
        int payload_sections = 0;
        std::size_t table = optional + morvex::le16_at(file, u32(file, 0x3c) + 20);
        for (std::size_t i = 0; i < image.sections.size(); i++) {
            const morvex::pe_section &s = image.sections[i];
            std::uint32_t flags = u32(file, table + 40 * i + 36);
            EXPECT_GE(s.virtual_address, address_end) << s.name;
            address_end = s.virtual_address + s.virtual_size;
            if (s.raw_size == 0)
                continue;
            EXPECT_EQ(s.raw_offset % c.file_alignment, 0u) << s.name;
            EXPECT_GE(s.raw_offset, file_end) << s.name << " overlaps the section before it";
            file_end = s.raw_offset + s.raw_size;
            if (flags & 0x40)
                initialised += s.raw_size;
            payload_sections += s.name == ".qoz";
        }
        EXPECT_EQ(payload_sections, 1);
        EXPECT_EQ(file_end, file.size()) << "nothing after the last section";
        EXPECT_EQ(u32(file, optional + 8), initialised);

        payload_section payload = read_payload_section(file);
        EXPECT_EQ(payload.flags, 0x40000040u) << "initialised, readable, not writable";
        EXPECT_TRUE(payload.spec == c.spec);
        EXPECT_EQ(payload.cached, c.cached);
        EXPECT_EQ(payload.show_progress, c.show_progress);
        EXPECT_EQ(payload.attached.substr(0, 3), "QOZ");
        const std::size_t size = payload.attached.size();
        EXPECT_EQ(morvex::le64_at(std::vector<unsigned char>(payload.attached.end() - 8, payload.attached.end()), 0), size - 8)
            << "the trailer closes the attached data";
        EXPECT_LE(payload.data_at + size, payload.raw_offset + payload.raw_size)
            << "all of the attached data in the section";
        if (c.cached) {
            EXPECT_EQ(hex_of(payload.identity), hex_of(expected_identity(payload.attached, dir.path)));
        }
    }
}

// The image must stay below 2 GiB. Attached data given verbatim is measured before
// anything is written: the largest that fits is embedded, one byte more is refused.
TEST(PackedImage, AttachedDataUpToTheLargestAnImageCarriesIsEmbeddedAndOneByteMoreIsRefused)
{
    test_dir dir;
    const std::filesystem::path attached = dir.path / "huge.att";
    // Gives the one file the wanted size, packs it and returns the refusal, or an empty string
    // when the executable was written. Later calls resize the same file, so only the latest size
    // exists.
    auto refusal_for = [&](std::uint64_t size) {
        std::filesystem::resize_file(attached, size);  // sparse: nothing is stored
        morvex::pack_request request;
        request.output = dir.path / "huge.exe";
        request.attached_data = attached;
        request.kit_dir = MORVEX_KIT_DIR;
        try {
            morvex::pack(request);
        } catch (const std::runtime_error &error) {
            return std::string(error.what());
        }
        return std::string();
    };
    { std::ofstream create(attached); }
    std::smatch largest_text;
    // A size that cannot fit, used to learn the limit from the message, so the test need not
    // repeat a number that changes with the launcher. The text must stay alive and unchanged while
    // the match is read, as the match points into it.
    std::string refused = refusal_for(std::uint64_t{1} << 31);
    ASSERT_TRUE(std::regex_search(refused, largest_text, std::regex("carries at most ([0-9]+) ")));
    const std::uint64_t largest = std::stoull(largest_text[1]);
    // Everything besides the attached data may cost less than 1 MiB of the 2 GiB.
    EXPECT_GT(largest, (std::uint64_t{1} << 31) - (std::uint64_t{1} << 20));

    EXPECT_EQ(refusal_for(largest + 1), attached.string() + ": the attached data would be " +
                                            std::to_string(largest + 1) + " bytes; an executable carries at most " +
                                            std::to_string(largest) + " (its image stays below 2 GiB)");
    EXPECT_FALSE(std::filesystem::exists(dir.path / "huge.exe"));
    const std::vector<std::string> nothing_else = {"huge.att"};
    std::vector<std::string> left;
    for (const auto &entry : std::filesystem::directory_iterator(dir.path))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, nothing_else) << "nothing written for a refusal";

    // Must stop on a refusal, as the checks below open the executable.
    ASSERT_EQ(refusal_for(largest), "");
    morvex::file_bytes file(dir.path / "huge.exe");
    // The first 4096 bytes are enough for the header fields, so the file of almost 2 GiB need not
    // be loaded whole.
    const unsigned char *header = file.bytes(0, 4096);
    std::size_t optional = u32(std::vector<unsigned char>(header, header + 4096), 0x3c) + 24;
    // Offset 56 holds the size of the image in memory. It is this size, not that of the file, that
    // has to stay below 2 GiB.
    std::uint32_t image_size = u32(std::vector<unsigned char>(header, header + 4096), optional + 56);
    EXPECT_LT(image_size, std::uint64_t{1} << 31);
    EXPECT_GE(image_size, largest);
    EXPECT_GT(file.size(), largest);
    std::filesystem::remove(dir.path / "huge.exe");
}

TEST(PackedImage, HoldsExactlyOneResourceTheManifestWithEveryRequiredEntry)
{
    morvex::pe_image image = sample_image();
    ASSERT_EQ(image.resources.size(), 1u);
    EXPECT_EQ(image.resources[0].type, morvex::pe::rt_manifest);
    EXPECT_EQ(image.resources[0].id, 1u);
    std::string manifest(image.resources[0].data.begin(), image.resources[0].data.end());

    const char *required[] = {
        R"(<assemblyIdentity type="win32" name="sample" version="1.0.0.0"/>)",
        R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)",
        R"(>true</longPathAware>)",
        R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*")",
        R"(<supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/>)",
        R"(<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>)",
        R"(<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>)",
        R"(<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>)",
        R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)",
    };
    for (const char *entry : required)
        EXPECT_NE(manifest.find(entry), std::string::npos) << entry;
    std::size_t supported = 0;
    for (std::size_t at = 0; (at = manifest.find("<supportedOS", at)) != std::string::npos; at++)
        supported++;
    EXPECT_EQ(supported, 5u);
}

}  // namespace
