// The packed sample executable's headers and its one resource, the manifest.
#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "pe_image.hpp"

namespace {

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
    EXPECT_EQ(image.machine, morvex::pe_machine_amd64);
    EXPECT_EQ(image.optional_magic, 0x20b);
    EXPECT_EQ(image.subsystem, morvex::pe_subsystem_gui);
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
        if (section.name == ".data") {
            EXPECT_LT(section.raw_size, 16u * 1024) << "the run state's buffers belong in .bss";
        }
    }
}

TEST(PackedImage, HoldsExactlyOneResourceTheManifestWithEveryRequiredEntry)
{
    morvex::pe_image image = sample_image();
    ASSERT_EQ(image.resources.size(), 1u);
    EXPECT_EQ(image.resources[0].type, morvex::rt_manifest);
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
