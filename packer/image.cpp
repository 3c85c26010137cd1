// Image assembly: the launcher kit is linked with room reserved for the payload, which is
// then written into the image; no launcher source is compiled here.
#include "image.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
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
#include "image_link_flags.hpp"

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

// The scratch directories of this process and the tools running in them, for
// remove_live_scratch_directories(). Once that has begun nothing new is made in them: no
// tool starts and no file is created, since the link runs beside the compression.
static std::mutex live_scratch_lock;
static std::set<fs::path> live_scratch;
static std::set<pid_t> live_tools;
static bool scratch_closing = false;

static void refuse_when_closing()
{
    if (scratch_closing)
        throw std::runtime_error("interrupted");
}

void remove_live_scratch_directories()
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    scratch_closing = true;
    // Each tool runs in a process group of its own with the programs it starts (the
    // compiler driver starts the assembler and the linker): the whole group ends before
    // the directories go, and a removal is tried again while one of them still finishes.
    for (pid_t tool : live_tools)
        kill(-tool, SIGKILL);
    for (pid_t tool : live_tools)
        waitpid(tool, nullptr, 0);
    for (const fs::path &path : live_scratch) {
        std::error_code ignored;
        for (int tries = 0; tries < 100 && fs::remove_all(path, ignored) != 0 && fs::exists(path, ignored); tries++)
            usleep(10000);
    }
    live_scratch.clear();
}

std::FILE *create_scratch_file(const fs::path &path, const fs::path &output, file_kind kind)
{
    std::lock_guard<std::mutex> hold(live_scratch_lock);
    refuse_when_closing();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    kind == file_kind::executable ? 0777 : 0666);
    std::FILE *file = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error(cannot_write(output, error));
    }
    return file;
}

std::string cannot_write(const fs::path &output, int error)
{
    return output.string() + ": cannot write: " + std::strerror(error);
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
    if (scratch_closing) {
        rmdir(path.c_str());
        refuse_when_closing();
    }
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
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
    pid_t pid;
    int error = 0;
    {
        std::lock_guard<std::mutex> hold(live_scratch_lock);
        if (!scratch_closing) {
            error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
            if (error == 0)
                live_tools.insert(pid);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    {
        std::lock_guard<std::mutex> hold(live_scratch_lock);
        refuse_when_closing();
    }
    if (error != 0)
        throw std::runtime_error(args[0] + ": cannot be started (is the mingw-w64 toolchain installed?)");
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> hold(live_scratch_lock);
        live_tools.erase(pid);
        refuse_when_closing();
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

// An intermediate of the output, which its failures name.
static void write_file(const fs::path &path, const std::string &content, const fs::path &output)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(create_scratch_file(path, output), std::fclose);
    if (std::fwrite(content.data(), 1, content.size(), out.get()) != content.size() || std::fflush(out.get()) != 0)
        throw std::runtime_error(cannot_write(output, errno));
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

// The payload's own section. The link only reserves it, as uninitialised data, so that the
// payload never passes through the assembler and the linker, which would read and copy
// every byte of it (seconds for a large application); fill_payload() then writes it in.
static const char payload_section[] = ".qoz";

// The section holds the attached data's size, the target spec, and the attached data at
// the next multiple of 16 (list finds the spec there). The room reserved for the data
// may exceed it: the rest of the section is then zero-filled memory, not file bytes,
// which lets the link run before the compressed size is known.
std::uint64_t payload_data_offset(std::size_t spec_units)
{
    return (8 + 2 * (spec_units + 1) + 15) / 16 * 16;
}

static void write_payload_source(const fs::path &source, std::uint64_t attached_room,
                                 const std::u16string &target_spec, const fs::path &output)
{
    std::ostringstream s;
    s << "# Room for the attached data and the target spec, filled in after the link.\n"
      << "\t.section " << payload_section << ",\"b\"\n"
      << "\t.balign 16\n"
      << "\t.globl " ATTACHED_DATA_SIZE_SYMBOL "\n"
      << ATTACHED_DATA_SIZE_SYMBOL ":\n"
      << "\t.space 8\n"
      << "\t.globl " TARGET_PATH_SPEC_SYMBOL "\n"
      << TARGET_PATH_SPEC_SYMBOL ":\n"
      << "\t.space " << 2 * (target_spec.size() + 1) << "\n"
      << "\t.balign 16\n"
      << "\t.globl " ATTACHED_DATA_SYMBOL "\n"
      << ATTACHED_DATA_SYMBOL ":\n"
      << "\t.space " << attached_room << "\n";
    write_file(source, s.str(), output);
}

namespace {

std::uint32_t get32(const std::string &b, std::size_t at)
{
    if (at + 4 > b.size())
        throw std::runtime_error("the linked image is cut short");
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

void put32(std::string &b, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; i++)
        b[at + i] = static_cast<char>(value >> (8 * i));
}

// The image checksum: 16-bit words summed with end-around carry, the checksum field
// itself left out, plus the file's length. Fed in pieces of any size. The carries are
// folded in at the end, which gives the same sum as folding after every word.
class image_checksum {
  public:
    explicit image_checksum(std::uint64_t field_at) : field_at_(field_at) {}

    void add(const char *data, std::size_t size)
    {
        const auto *bytes = reinterpret_cast<const unsigned char *>(data);
        std::size_t i = 0;
        while (i < size) {
            if (at_ % 2 == 0 && at_ >= field_at_ + 4) {
                // Whole words past the checksum field: the bulk of the file, in a loop
                // the compiler can vectorise.
                std::size_t words = (size - i) / 2;
                std::uint64_t sum = 0;
                for (std::size_t w = 0; w < words; w++)
                    sum += bytes[i + 2 * w] | static_cast<unsigned>(bytes[i + 2 * w + 1]) << 8;
                sum_ += sum;
                i += 2 * words;
                at_ += 2 * words;
                if (i == size)
                    return;
            }
            unsigned byte = at_ >= field_at_ && at_ < field_at_ + 4 ? 0 : bytes[i];
            if (at_ % 2 == 0)
                low_ = byte;
            else
                sum_ += low_ | byte << 8;
            i++;
            at_++;
        }
    }

    std::uint32_t finish() const
    {
        std::uint64_t sum = sum_;
        if (at_ % 2 != 0)
            sum += low_;
        while (sum >> 16 != 0)
            sum = (sum & 0xffff) + (sum >> 16);
        return static_cast<std::uint32_t>(sum + at_);
    }

  private:
    std::uint64_t field_at_;
    std::uint64_t at_ = 0;
    std::uint64_t sum_ = 0;
    unsigned low_ = 0;
};

}  // namespace

// Writes the linked image to output with the payload section filled: its bytes go into the
// file at the place of its address, the raw data of the sections after it moves up, and the
// header's sizes and checksum follow. Addresses do not change, so nothing the link resolved
// needs touching. Returns false, writing nothing, when the link reserved less room than the
// attached data needs. Write failures name shown, the executable output becomes.
static bool fill_payload(const fs::path &linked, const fs::path &attached_data,
                         const std::u16string &target_spec, const fs::path &output, const fs::path &shown)
{
    std::string image = read_file(linked);
    const std::string what = linked.string() + ": ";
    std::uint32_t pe = get32(image, 0x3c);
    if (get32(image, pe) != 0x4550)
        throw std::runtime_error(what + "the linker wrote no PE image");
    std::size_t coff = pe + 4;
    unsigned section_count = static_cast<unsigned char>(image[coff + 2]) |
                             static_cast<unsigned char>(image[coff + 3]) << 8;
    std::size_t optional = coff + 20;
    std::size_t optional_size = static_cast<unsigned char>(image[coff + 16]) |
                                static_cast<unsigned char>(image[coff + 17]) << 8;
    std::uint32_t file_alignment = get32(image, optional + 36);
    std::size_t table = optional + optional_size;

    std::size_t entry = 0;
    const std::string name(payload_section, sizeof payload_section - 1);
    for (unsigned i = 0; i < section_count && entry == 0; i++)
        if (image.compare(table + 40 * i, 8, name + std::string(8 - name.size(), '\0')) == 0)
            entry = table + 40 * i;
    std::uint64_t data_at = payload_data_offset(target_spec.size());
    if (entry == 0 || get32(image, entry + 16) != 0 || get32(image, entry + 8) < data_at)
        throw std::runtime_error(what + "the linker did not reserve the payload section as expected");
    std::uint64_t attached_size = fs::file_size(attached_data);
    if (get32(image, entry + 8) - data_at < attached_size)
        return false;
    std::uint64_t content_size = data_at + attached_size;
    std::uint64_t raw_size = (content_size + file_alignment - 1) / file_alignment * file_alignment;
    if (raw_size > 0xffffffffu - image.size())
        throw std::runtime_error(what + "the attached data is too large for an image");

    // The section's bytes go before the raw data of the first section that follows it in
    // the table (the table is in address order), or at the end.
    std::uint32_t insert_at = static_cast<std::uint32_t>(image.size());
    for (std::size_t s = entry + 40; s < table + 40 * section_count; s += 40)
        if (get32(image, s + 16) != 0) {
            insert_at = get32(image, s + 20);
            break;
        }
    for (std::size_t s = table; s < table + 40 * section_count; s += 40)
        if (get32(image, s + 16) != 0 && get32(image, s + 20) >= insert_at)
            put32(image, s + 20, get32(image, s + 20) + static_cast<std::uint32_t>(raw_size));
    put32(image, entry + 16, static_cast<std::uint32_t>(raw_size));
    put32(image, entry + 20, insert_at);
    // Initialised, read-only data, as .rdata.
    put32(image, entry + 36, 0x40000040);
    put32(image, optional + 8, get32(image, optional + 8) + static_cast<std::uint32_t>(raw_size));

    std::size_t checksum_at = optional + 64;
    image_checksum checksum(checksum_at);
    std::FILE *out = create_scratch_file(output, shown, file_kind::executable);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> closing(out, std::fclose);
    auto put = [&](const char *data, std::size_t size) {
        checksum.add(data, size);
        if (size != 0 && std::fwrite(data, 1, size, out) != size)
            throw std::runtime_error(cannot_write(shown, errno));
    };
    put(image.data(), insert_at);
    std::string head(static_cast<std::size_t>(data_at), '\0');
    for (int i = 0; i < 8; i++)
        head[i] = static_cast<char>(attached_size >> (8 * i));
    for (std::size_t i = 0; i < target_spec.size(); i++) {
        head[8 + 2 * i] = static_cast<char>(target_spec[i] & 0xff);
        head[8 + 2 * i + 1] = static_cast<char>(target_spec[i] >> 8);
    }
    put(head.data(), head.size());
    std::ifstream in(attached_data, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::uint64_t copied = 0;
    while (copied < attached_size) {
        in.read(buffer.data(),
                static_cast<std::streamsize>(std::min<std::uint64_t>(buffer.size(), attached_size - copied)));
        if (in.gcount() <= 0)
            throw std::runtime_error(attached_data.string() + ": cannot be read");
        put(buffer.data(), static_cast<std::size_t>(in.gcount()));
        copied += static_cast<std::uint64_t>(in.gcount());
    }
    std::string fill(static_cast<std::size_t>(raw_size - content_size), '\0');
    put(fill.data(), fill.size());
    put(image.data() + insert_at, image.size() - insert_at);
    char field[4];
    std::uint32_t sum = checksum.finish();
    for (int i = 0; i < 4; i++)
        field[i] = static_cast<char>(sum >> (8 * i));
    if (std::fseek(out, static_cast<long>(checksum_at), SEEK_SET) != 0 || std::fwrite(field, 1, 4, out) != 4 ||
        std::fflush(out) != 0)
        throw std::runtime_error(cannot_write(shown, errno));
    return true;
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
    write_file(manifest, text, options.output);
    // Resource 1 of type 24: the manifest the loader reads when it creates the process.
    std::string source = "1 24 " + quoted(manifest.string()) + "\n";
    if (!options.icon.empty()) {
        write_file(icon, std::string(options.icon.begin(), options.icon.end()), options.output);
        // The first icon group is the one the shell shows for the file.
        source += "1 ICON " + quoted(icon.string()) + "\n";
    }
    if (options.version)
        source += version_resource_source(*options.version);
    write_file(rc, source, options.output);
}

fs::path link_launcher(std::uint64_t attached_room, const fs::path &dir, const image_options &options)
{
    check_kit(options.kit_dir);
    fs::path log = dir / "tool.log";

    write_payload_source(dir / "payload.s", attached_room, options.target_spec, options.output);
    write_resources(dir / "resources.rc", dir / "app.manifest", dir / "app.ico", options);
    run_tool({compiler(), "-c", "-o", (dir / "payload.o").string(), (dir / "payload.s").string()}, log);
    run_tool({tool("MORVEX_WINDRES", mingw_prefix() + "windres"), "-O", "coff", "-i",
              (dir / "resources.rc").string(), "-o", (dir / "resources.o").string()},
             log);

    // Wine maps a section of the image only when its place in the file is page-aligned,
    // and copies it into private memory otherwise, in both processes. Page alignment
    // costs up to a page of padding per section, about 27 KB: worth it once the payload
    // can be larger than that many times over, not for a small one.
    const std::uintmax_t page_alignment_from = std::uintmax_t{1} << 20;
    int file_alignment = attached_room >= page_alignment_from ? 4096 : 512;
    fs::path linked = dir / "linked.exe";
    std::vector<std::string> link{compiler(), "-o", linked.string()};
    link.insert(link.end(), std::begin(image_link_flags), std::end(image_link_flags));
    // The same kit for both subsystems: only the link tells the loader whether the
    // process gets a console.
    link.insert(link.end(), {options.console ? "-mconsole" : "-mwindows",
                             "-Wl,--file-alignment," + std::to_string(file_alignment),
                             (dir / "payload.o").string(), (dir / "resources.o").string(),
                             (options.kit_dir / "libmorvex-launcher.a").string(),
                             (options.kit_dir / "libzstd-decoder.a").string()});
    run_tool(link, log);
    return linked;
}

fs::path finish_image(const fs::path &linked, const fs::path &attached_data, const fs::path &dir,
                      const image_options &options)
{
    fs::path finished = dir / "out.exe";
    return fill_payload(linked, attached_data, options.target_spec, finished, options.output) ? finished
                                                                                               : fs::path();
}

fs::path link_image(const fs::path &attached_data, const fs::path &dir, const image_options &options)
{
    return finish_image(link_launcher(fs::file_size(attached_data), dir, options), attached_data, dir, options);
}

void publish(const fs::path &finished, const fs::path &destination)
{
    std::error_code error;
    fs::rename(finished, destination, error);
    if (error)
        throw std::runtime_error(destination.string() + ": cannot be written (" + error.message() + ")");
}

}  // namespace morvex
