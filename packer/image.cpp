// Image assembly: the payload goes in through the assembler's binary include, so its
// size costs no compile time; no launcher source is compiled here.
#include "image.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include "format/attached_format.h"
}

extern char **environ;

namespace fs = std::filesystem;

namespace morvex {

static const char *const kit_files[] = {"libmorvex-launcher.a", "libzstd-decoder.a",
                                        "app.manifest.in"};

fs::path default_kit_dir()
{
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return fs::path("lib") / "morvex-onefile";
    return (self.parent_path().parent_path() / "lib" / "morvex-onefile").lexically_normal();
}

void check_kit(const fs::path &kit_dir)
{
    for (const char *name : kit_files)
        if (!fs::is_regular_file(kit_dir / name))
            throw std::runtime_error((kit_dir / name).string() +
                                     ": missing from the launcher kit (see --kit)");
}

static bool manifest_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

std::string manifest_name_problem(const std::string &name)
{
    if (name.empty())
        return "it is empty";
    for (char c : name)
        if (!manifest_name_char(c))
            return "use only letters, digits, \".\", \"-\" and \"_\"";
    if (name.front() == '.' || name.back() == '.')
        return "it starts or ends with a dot";
    return {};
}

std::string default_manifest_name(const fs::path &output)
{
    std::string name = output.stem().string();
    for (char &c : name)
        if (!manifest_name_char(c))
            c = '_';
    while (!name.empty() && name.front() == '.')
        name.erase(name.begin());
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name.empty() ? "app" : name;
}

// The scratch directories of this process, for remove_live_scratch_directories().
static std::mutex live_scratch_lock;
static std::set<fs::path> live_scratch;

void remove_live_scratch_directories()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    for (const fs::path &path : live_scratch) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    live_scratch.clear();
}

scratch_directory::scratch_directory(const fs::path &beside)
{
    fs::path parent = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
    std::string pattern = (parent / ("." + beside.filename().string() + ".morvex-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error(parent.string() + ": cannot create a scratch directory there (" +
                                 std::strerror(errno) + ")");
    path = name.data();
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    live_scratch.insert(path);
}

scratch_directory::~scratch_directory()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    std::error_code ignored;
    fs::remove_all(path, ignored);
    live_scratch.erase(path);
}

static std::string tool(const char *env_name, const std::string &fallback)
{
    const char *value = std::getenv(env_name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

static bool on_path(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

static std::string mingw_prefix()
{
    return tool("MORVEX_MINGW_PREFIX", "x86_64-w64-mingw32-");
}

static std::string compiler()
{
    std::string posix = mingw_prefix() + "gcc-posix";
    return tool("MORVEX_MINGW_CC", on_path(posix) ? posix : mingw_prefix() + "gcc");
}

// Runs a tool without a shell; its output goes to a log that is shown if it fails.
static void run_tool(const std::vector<std::string> &args, const fs::path &log)
{
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The packer may block signals for a thread that waits for them; the tools must not.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid;
    int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        throw std::runtime_error(args[0] + ": cannot be started (is the mingw-w64 toolchain installed?)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    throw std::runtime_error(args[0] + " failed:\n" + output.str());
}

static std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path.string() + ": cannot be read");
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

static void write_file(const fs::path &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary);
    out << content;
    if (!out.flush())
        throw std::runtime_error(path.string() + ": write failed");
}

static std::string xml_escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// A string literal for the assembler and the resource compiler.
static std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// The target spec follows the size directly, in the same section, so that the linker
// keeps the three together in this order: that is how list finds the spec again.
static void write_payload_source(const fs::path &source, const fs::path &attached_data,
                                 const std::u16string &target_spec)
{
    std::uint64_t size = fs::file_size(attached_data);
    std::ostringstream s;
    s << "# The attached data and the target spec, read in place by the launcher.\n"
      << "\t.section .rdata,\"dr\"\n"
      << "\t.balign 16\n"
      << "\t.globl " ATTACHED_DATA_SYMBOL "\n"
      << ATTACHED_DATA_SYMBOL ":\n"
      << "\t.incbin " << quoted(fs::absolute(attached_data).string()) << "\n"
      << "\t.balign 8\n"
      << "\t.globl " ATTACHED_DATA_SIZE_SYMBOL "\n"
      << ATTACHED_DATA_SIZE_SYMBOL ":\n"
      << "\t.quad " << size << "\n"
      << "\t.globl " TARGET_PATH_SPEC_SYMBOL "\n"
      << TARGET_PATH_SPEC_SYMBOL ":\n";
    for (char16_t unit : target_spec + u'\0')
        s << "\t.short " << static_cast<unsigned>(unit) << "\n";
    write_file(source, s.str());
}

// The resource compiler's source: the manifest, then the icon and the version
// information when they are asked for. The icon is written from the bytes that were
// checked, not read again from the user's file.
static void write_resources(const fs::path &rc, const fs::path &manifest, const fs::path &icon,
                            const image_options &options)
{
    std::string text = read_file(options.kit_dir / "app.manifest.in");
    std::string::size_type at = text.find("@NAME@");
    if (at == std::string::npos)
        throw std::runtime_error((options.kit_dir / "app.manifest.in").string() +
                                 ": no @NAME@ placeholder");
    text.replace(at, 6, xml_escaped(options.manifest_name));
    write_file(manifest, text);
    // Resource 1 of type 24: the manifest the loader reads when it creates the process.
    std::string source = "1 24 " + quoted(manifest.string()) + "\n";
    if (!options.icon.empty()) {
        write_file(icon, std::string(options.icon.begin(), options.icon.end()));
        // The first icon group is the one the shell shows for the file.
        source += "1 ICON " + quoted(icon.string()) + "\n";
    }
    if (options.version)
        source += version_resource_source(*options.version);
    write_file(rc, source);
}

fs::path link_image(const fs::path &attached_data, const fs::path &dir, const image_options &options)
{
    check_kit(options.kit_dir);
    fs::path log = dir / "tool.log";

    write_payload_source(dir / "payload.s", attached_data, options.target_spec);
    write_resources(dir / "resources.rc", dir / "app.manifest", dir / "app.ico", options);
    run_tool({compiler(), "-c", "-o", (dir / "payload.o").string(), (dir / "payload.s").string()}, log);
    run_tool({tool("MORVEX_WINDRES", mingw_prefix() + "windres"), "-O", "coff", "-i",
              (dir / "resources.rc").string(), "-o", (dir / "resources.o").string()},
             log);

    // Wine maps a section of the image only when its place in the file is page-aligned,
    // and copies it into private memory otherwise, in both processes. Page alignment
    // costs up to a page of padding per section, about 27 KB: worth it once the payload
    // is larger than that many times over, not for a small one.
    const std::uintmax_t page_alignment_from = std::uintmax_t{1} << 20;
    int file_alignment = fs::file_size(attached_data) >= page_alignment_from ? 4096 : 512;
    fs::path linked = dir / "out.exe";
    // The same kit for both subsystems: only the link tells the loader whether the
    // process gets a console.
    run_tool({compiler(), "-o", linked.string(), "-municode", options.console ? "-mconsole" : "-mwindows",
              "-static", "-s",
              "-Wl,--gc-sections", "-Wl,--stack,1048576", "-Wl,--dynamicbase",
              "-Wl,--high-entropy-va", "-Wl,--nxcompat", "-Wl,--tsaware",
              "-Wl,--no-insert-timestamp", "-Wl,--file-alignment," + std::to_string(file_alignment),
              (dir / "payload.o").string(),
              (dir / "resources.o").string(), (options.kit_dir / "libmorvex-launcher.a").string(),
              (options.kit_dir / "libzstd-decoder.a").string()},
             log);
    return linked;
}

void publish(const fs::path &finished, const fs::path &destination)
{
    std::error_code error;
    fs::rename(finished, destination, error);
    if (error)
        throw std::runtime_error(destination.string() + ": cannot be written (" + error.message() + ")");
}

}  // namespace morvex
