// --utf8 (UTF8 in morvex_add_onefile()): the UTF-8 active code page among the manifest's
// Windows settings, filled into the kit's one template, and shown by list. Without it the
// manifest is the template's own text. What Windows and Wine make of it is measured by
// the Windows tests (tests/launcher/code_page_test.cpp); Wine reads the element without
// checking its namespace, so only this test pins the element exactly.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/kit.hpp"
#include "image/manifest_resource.hpp"
#include "process.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// As Windows reads it: this name, in the 2019 namespace of the Windows settings.
const std::string code_page_element =
    R"(<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8</activeCodePage>)";

std::string manifest_text(const std::string &template_text, bool utf8)
{
    std::vector<unsigned char> bytes = morvex::manifest_bytes(template_text, "app", utf8);
    return std::string(bytes.begin(), bytes.end());
}

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    std::string::size_type at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

TEST(Utf8CodePage, ManifestGainsOneLineAmongTheWindowsSettingsAndIsOtherwiseTheTemplatesOwnText)
{
    const std::string template_text = morvex::load_kit(MORVEX_KIT_DIR).manifest_template;
    const std::string plain = manifest_text(template_text, false);
    const std::string utf8 = manifest_text(template_text, true);

    EXPECT_EQ(plain, replaced(replaced(template_text, "@NAME@", "app"), "@ACTIVE_CODE_PAGE@", ""));
    EXPECT_EQ(plain.find('@'), std::string::npos);
    EXPECT_EQ(utf8.find('@'), std::string::npos);

    // The line after the long path setting, indented as it is.
    const std::string long_paths = "true</longPathAware>";
    std::string expected = plain;
    expected.insert(plain.find(long_paths) + long_paths.size(), "\n      " + code_page_element);
    EXPECT_EQ(utf8, expected);
    std::string::size_type at = utf8.find(code_page_element);
    EXPECT_GT(at, utf8.find("<windowsSettings>"));
    EXPECT_LT(at, utf8.find("</windowsSettings>"));

    EXPECT_TRUE(morvex::asks_utf8_code_page(utf8));
    EXPECT_FALSE(morvex::asks_utf8_code_page(plain));
}

TEST(Utf8CodePage, TemplateWithoutAPlaceForTheCodePageCannotBeFilledEitherWay)
{
    const std::string template_text = morvex::load_kit(MORVEX_KIT_DIR).manifest_template;
    const std::string without = replaced(template_text, "@ACTIVE_CODE_PAGE@", "");
    for (bool utf8 : {false, true}) {
        std::string error;
        try {
            manifest_text(without, utf8);
        } catch (const std::runtime_error &e) {
            error = e.what();
        }
        EXPECT_EQ(error, "no @ACTIVE_CODE_PAGE@ placeholder") << utf8;
    }
}

TEST(Utf8CodePage, CommandLineAndCMakeFunctionWriteItAndListShowsItOnTheManifestLine)
{
    test_dir dir;
    const struct {
        std::vector<std::string> settings;
        std::string manifest_line;
    } cases[] = {
        {{}, "  manifest 1: assembly \"app\"\n"},
        {{"--utf8"}, "  manifest 1: assembly \"app\", UTF-8 code page\n"},
        {{"--utf8", "--console", "--manifest-name", "named"},
         "  manifest 1: assembly \"named\", UTF-8 code page\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {MORVEX_PACK, "-q", "-l", "3", "--kit", MORVEX_KIT_DIR, "-o", "app.exe"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        args.push_back(MORVEX_SAMPLE_DLL);
        process_result packed = run_process(args, in_directory(dir.path));
        ASSERT_EQ(packed.status, 0) << packed.err;
        process_result listed = run_process({MORVEX_PACK, "list", (dir.path / "app.exe").string()});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_NE(listed.out.find("resources:\n" + c.manifest_line), std::string::npos) << listed.out;
    }

    // Packed by the build through morvex_pack(... SETTINGS UTF8), and without it.
    const std::pair<std::string, std::string> built[] = {{"code_page_utf8", "\", UTF-8 code page\n"},
                                                         {"code_page", "\"\n"}};
    for (const auto &[name, line_end] : built) {
        process_result listed = run_process({MORVEX_PACK, "list", MORVEX_BIN_DIR "/" + name + ".exe"});
        EXPECT_NE(listed.out.find("manifest 1: assembly \"" + name + line_end), std::string::npos) << listed.out;
    }

    // A setting of the executable: meaningless for the attached data alone and for list.
    process_result alone = run_process({MORVEX_PACK, "--write-attached-data", "app.att", "--utf8", MORVEX_SAMPLE_DLL},
                                       in_directory(dir.path));
    EXPECT_EQ(alone.err, "morvex-pack: --utf8 needs -o: it is a setting of the executable\n");
    EXPECT_EQ(alone.status, 2);
    EXPECT_FALSE(fs::exists(dir.path / "app.att"));
    process_result list = run_process({MORVEX_PACK, "list", "--utf8", (dir.path / "app.exe").string()});
    EXPECT_EQ(list.err, "morvex-pack: --utf8 is for packing, not for list\n");
    EXPECT_EQ(list.status, 2);
}

}  // namespace
