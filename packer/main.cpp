// morvex-pack: the command line over the packer library.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "host/console.hpp"
#include "commands/inspect.hpp"
#include "host/output_file.hpp"
#include "commands/pack.hpp"

namespace {

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

const char description[] =
    "morvex-pack: turns a Windows x86-64 application into one self-unpacking .exe.\n\n"
    "  morvex-pack [OPTIONS] -o APP.exe ENTRY.dll [PATH...]   pack\n"
    "  morvex-pack [OPTIONS] -o APP.exe --run PROGRAM.exe PATH...\n"
    "                                                        pack an executable and what it needs\n"
    "  morvex-pack list APP.exe                                show what APP.exe carries and how it runs\n"
    "  morvex-pack extract APP.exe DIR                         recreate its files in DIR\n";

const char footer[] = R"(Packing:
  ENTRY.dll is the entry library: a PE32+ x86-64 DLL that exports run_code (see
  include/morvex/onefile.h); anything else is refused. It is packed first, under its
  file name. Every further PATH, file or directory, is packed with names relative to
  its parent: "assets/" gives "assets\icons\a.png". Hidden files are packed too; empty
  directories cannot be carried.

  --run PROGRAM.exe packs an application that is an executable instead: every PATH is
  packed as above, there is no ENTRY.dll, and PROGRAM.exe must be one of the packed files
  (the same file, links followed), a PE32+ x86-64 executable for the Windows GUI or
  console subsystem; it is refused otherwise, and with --attached-data. The kit's
  morvex-run.dll goes first as the entry library, then morvex-run.target, which names
  PROGRAM.exe; neither name is left for a packed file at the top of the tree. Each run
  starts PROGRAM.exe with the arguments, standard handles, current directory and
  environment it was given, and returns its exit status. The executable looks like it:
  it takes PROGRAM.exe's subsystem, its first icon group with the icons it names and
  its version information, unless --console or --gui, --icon or a version option says
  otherwise (a version option replaces the whole version information). Resources of
  PROGRAM.exe that do not hold together give nothing, with a warning.

  The imports of the entry library (or PROGRAM.exe) and of every packed *.dll are
  checked: a DLL that is neither packed beside the entry library (or PROGRAM.exe) or its
  importer (any letter case) nor part of Windows (its system DLLs and API sets; compiler
  runtimes such as vcruntime*, msvcp* or libgcc* are not) gets a warning on standard
  error, one line per DLL, even with --quiet: the loader looks in the run's directory (or
  PROGRAM.exe's own), the importer's own and System32 only.

  Records follow the order of their names, with no times or permissions, and the
  compressed frame does not depend on the thread count, so the same inputs give a
  byte-identical executable on any machine, from the Linux and the Windows packer alike.

  Symbolic links are followed: a link is packed as the file or directory it points to,
  under the link's own name. A broken link, and a link back into a directory that holds
  it (a loop), are refused. A file that cannot be read is an error, never skipped. Only
  regular files are read: a FIFO or a device, as an input, --icon or --attached-data, is
  refused at once.

  On Windows every path is taken as typed. A name that Windows reads as a device in any
  directory (NUL, con.txt, COM1), given for an input or an output, is refused as one; a
  trailing dot or space stays part of the name (so the rules below refuse it, or no such
  file is found); other drives, shares (\\server\share, \\?\UNC\server\share) and paths
  past 260 characters work like any other. A file that another process has open for
  writing is refused there, since it could change while it is read.

  Names that Windows would refuse, rename or send elsewhere are refused before anything
  is written: absolute paths and drive letters, "." and ".." components, empty
  components, ":" (alternate data streams), "/", < > " | ? *, control characters,
  trailing dots or spaces, device names (CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9,
  CONIN$, CONOUT$, also with an extension), names over 1023 UTF-16 units, the same name
  twice, names that differ only in letter case, and a name that is both a file and a
  directory.

  No output overwrites an input or is packed itself: -o and --write-attached-data are
  refused (status 2) when one is the same file as an input (ENTRY.dll, a PATH or a file
  found below one, --attached-data, --icon; links followed: same device and inode, on
  Windows same volume and file index) or
  as the other output, or when it would land inside a directory that is packed.

  The executable is written from a prebuilt launcher image of the kit (default:
  ../lib/morvex-onefile beside this program; a kit of another version, or one whose
  files differ from its kit.stamp, is refused), and
  no compiler, linker or other program is started. The attached data of one executable
  is at most about 2 GiB (the image stays below 2 GiB, as Windows requires); attached
  data given verbatim is refused before anything is written when it is larger,
  compressed data once its size is known. Each output is written out of sight beside
  its final name and given that name once complete: a failed, interrupted or killed run
  leaves no output behind. A write that fails names the output (-o or
  --write-attached-data) and the system's reason, such as "No space left on device".
  The executable gets execute permission as a linker gives it (0777 less the umask), so
  that it starts directly where Wine runs .exe files; the attached data file does not.

  The executable is built for the GUI subsystem, so it opens no console window;
  --console builds it for the console subsystem instead, so that it shares the console
  it is started from and Ctrl+C or closing that console also removes the unpacked files.
  With --run it takes PROGRAM.exe's subsystem, and --gui or --console chooses.
  --icon and the version options add icon and version information resources;
  without them the executable's one resource is its manifest. An icon file is checked
  first: an icon directory whose every image lies inside the file and is a PNG or a
  bitmap. Versions are four numbers a.b.c.d of 0 to 65535; a version that is not given
  takes the other one's value.

  Each run unpacks into a directory of its own that is deleted whole afterwards, made
  from the target spec "{TEMP}\onefile_{PID}_{TIME_US}_{RANDOM}" unless --target-spec
  gives another. A spec joins text and the variables {TEMP}, {HOME}, {CACHE_DIR} (the
  user's folders), {PID}, {RANDOM}, {TIME_US}, {TIME} (of the run), {PROGRAM},
  {PROGRAM_BASE} and {PROGRAM_DIR} (the program as started), with "\" between
  components. It must begin with {TEMP}, {HOME}, {CACHE_DIR}, a drive (C:\) or a share
  (\\server\share); the run's variables may stand only in its last component, which
  must hold {PID} together with {RANDOM} or {TIME_US}; the program's variables cannot
  stand anywhere, since they need not give a full path. Components are refused like
  packed names. Example: --target-spec "{CACHE_DIR}\myapp\run_{PID}_{RANDOM}".

  --cached builds an executable that unpacks once per content rather than on every run:
  into a directory named after its content identity (a SHA-256 of the attached data)
  below the cache location, "{CACHE_DIR}\morvex-onefile\<manifest name>" unless
  --cache-location gives another. It checks that directory before each start, runs the
  application from there in a process of its own, so that later starts run at once, and
  removes the other versions there that nobody uses, keeping the newest few. The
  location is a spec as above, but per-user: it must begin with {CACHE_DIR}, {HOME} or
  {TEMP} (a drive or a share is refused) and name a directory below it, and it holds
  neither the run's nor the program's variables, since every start must find the same
  directory. --cached replaces --target-spec. Example: --cached --cache-location
  "{HOME}\.myapp\cache".

  A summary goes to standard error (records, bytes in, payload bytes, ratio, time); on
  a terminal, large inputs also show their progress. --quiet silences both.

list and extract find the attached data inside the executable (or take a file that
--write-attached-data wrote) and check it like packing does. For an executable, list
also shows its subsystem, its target spec (for a cached one, the directory it runs from
and its content identity), for one packed with --run the executable it runs and what
it took from it, and its resources. extract builds the tree
beside DIR and renames it into place; DIR must not exist or be empty. Both read the
headers and the sections they need, never the whole file, and refuse at once anything
that is not a regular file.

Exit status: 0 on success, 1 on a failure (one line on standard error naming the file
and the reason), 2 on a usage error (a command line that cannot work as given, such as
an output that is an input).
)";

// Drawn over one line of a terminal; silent elsewhere and for inputs too small to wait for.
class progress_display {
  public:
    explicit progress_display(bool enabled) : enabled_(enabled) {}

    void update(std::uint64_t done, std::uint64_t total)
    {
        constexpr std::uint64_t large_input = 16u << 20;
        if (!enabled_ || total < large_input)
            return;
        auto now = std::chrono::steady_clock::now();
        if (done < total && shown_ && now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        shown_ = true;
        char line[128];
        std::snprintf(line, sizeof line, "\rmorvex-pack: compressed %s of %s (%d%%)\033[K",
                      morvex::human_bytes(done).c_str(), morvex::human_bytes(total).c_str(),
                      static_cast<int>(done * 100 / total));
        morvex::write_text(morvex::console_stream::error, line);
    }

    void clear()
    {
        if (shown_)
            morvex::write_text(morvex::console_stream::error, "\r\033[K");
        shown_ = false;
    }

  private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

std::string seconds_since(std::chrono::steady_clock::time_point start)
{
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", elapsed.count());
    return text;
}

std::string pack_summary_line(const morvex::pack_request &request, const morvex::pack_summary &s,
                              const std::string &time)
{
    std::string outputs = request.output.u8string();
    if (!request.attached_output.empty())
        outputs += (outputs.empty() ? "" : " and ") + request.attached_output.u8string();
    if (!request.attached_data.empty())
        return outputs + ": attached data embedded verbatim, " + std::to_string(s.attached_bytes) +
               " bytes, " + time;
    char ratio[32] = "-";
    if (s.attached_bytes != 0)
        std::snprintf(ratio, sizeof ratio, "%.2f",
                      static_cast<double>(s.input_bytes) / static_cast<double>(s.attached_bytes));
    return outputs + ": " + std::to_string(s.records) + (s.records == 1 ? " record, " : " records, ") +
           std::to_string(s.input_bytes) + " bytes in, payload " + std::to_string(s.attached_bytes) +
           " bytes (ratio " + ratio + ", window 2^" + std::to_string(s.window_log) + "), " + time;
}

int fail(const std::string &message, int status)
{
    morvex::wait_if_interrupted();
    morvex::write_text(morvex::console_stream::error, "morvex-pack: " + message + "\n");
    return status;
}

// Everything the command line can say, parsed into place.
struct command_line {
    CLI::App app{description, "morvex-pack"};
    morvex::pack_request request;
    std::vector<std::string> inputs;
    bool quiet = false;
    std::string image, directory;
    CLI::App *list = nullptr;
    CLI::App *extract = nullptr;
    std::vector<CLI::Option *> pack_options;  // meaningless for list and extract
    // Options that name files, each with the path it sets once given.
    std::vector<std::pair<CLI::Option *, std::filesystem::path *>> path_options;
    // Settings of the executable alone, each with where its text goes once given.
    std::vector<std::pair<CLI::Option *, std::optional<std::string> *>> image_texts;
    std::vector<std::string> image_text_values;
    CLI::Option *console = nullptr;
    CLI::Option *gui = nullptr;
    CLI::Option *run = nullptr;
    CLI::Option *utf8 = nullptr;
    CLI::Option *cached = nullptr;
    CLI::Option *icon = nullptr;
};

// The options that set up the executable itself rather than what it carries.
void define_image_options(command_line &cli)
{
    CLI::App &app = cli.app;
    morvex::pack_request &request = cli.request;
    cli.console = app.add_flag("--console", request.console,
                               "Build for the console subsystem (default: GUI, no console window; with "
                               "--run, PROGRAM.exe's subsystem)");
    cli.gui = app.add_flag("--gui", request.gui,
                           "Build for the GUI subsystem, the default (with --run: whatever PROGRAM.exe's)")
                  ->excludes(cli.console);
    cli.utf8 = app.add_flag("--utf8", request.utf8,
                            "Make UTF-8 the active code page (the manifest's activeCodePage), so that "
                            "narrow text and the \"A\" functions are UTF-8 where Windows honours it");
    cli.cached = app.add_flag("--cached", request.cached,
                              "Unpack once per content into a per-user cache and start from there; later "
                              "starts run at once (rules below)");
    cli.icon = app.add_option("--icon", request.icon, "The executable's icon, an .ico file")->type_name("FILE.ico");
    const struct {
        const char *name;
        std::optional<std::string> *value;
        const char *help;
        const char *type;
    } texts[] = {
        {"--target-spec", &request.target_spec,
         "Where each run unpacks (default: {TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}; rules below)", "SPEC"},
        {"--cache-location", &request.cache_location,
         "With --cached: where the cache lives (default: {CACHE_DIR}\\morvex-onefile\\<manifest name>)", "SPEC"},
        {"--file-version", &request.version.file_version, "Version information: the file version", "a.b.c.d"},
        {"--product-version", &request.version.product_version, "Version information: the product version",
         "a.b.c.d"},
        {"--product-name", &request.version.product_name, "Version information: the product name", "TEXT"},
        {"--company-name", &request.version.company_name, "Version information: the company name", "TEXT"},
        {"--file-description", &request.version.file_description, "Version information: the description",
         "TEXT"},
        {"--copyright", &request.version.copyright, "Version information: the copyright notice", "TEXT"},
    };
    // Sized once: the options keep references into it.
    cli.image_text_values.resize(std::size(texts));
    for (std::size_t i = 0; i < std::size(texts); i++) {
        CLI::Option *option =
            app.add_option(texts[i].name, cli.image_text_values[i], texts[i].help)->type_name(texts[i].type);
        cli.image_texts.emplace_back(option, texts[i].value);
    }
    cli.pack_options.insert(cli.pack_options.end(), {cli.console, cli.gui, cli.utf8, cli.cached, cli.icon});
    for (const auto &[option, value] : cli.image_texts)
        cli.pack_options.push_back(option);
}

// Texts given on the command line, an empty one included, go into the request.
void take_image_texts(command_line &cli)
{
    for (std::size_t i = 0; i < cli.image_texts.size(); i++)
        if (cli.image_texts[i].first->count() > 0)
            *cli.image_texts[i].second = cli.image_text_values[i];
}

void define_options(command_line &cli)
{
    CLI::App &app = cli.app;
    morvex::pack_request &request = cli.request;
    app.set_version_flag("--version", "morvex-pack " MORVEX_VERSION);
    // One command line on every host: on Windows CLI11 would take "/path" for an option.
    app.allow_windows_style_options(false);
    app.get_formatter()->column_width(32);
    CLI::Option *output =
        app.add_option("-o,--output", request.output, "The packed executable to write")->type_name("FILE");
    CLI::Option *attached_output = app.add_option("--write-attached-data", request.attached_output,
                                                  "Also (or, without -o, only) write the attached data to this file")
                                       ->type_name("FILE");
    CLI::Option *attached_data = app.add_option("--attached-data", request.attached_data,
                                                "Embed this file verbatim as the attached data, unchecked, instead "
                                                "of packing inputs")
                                     ->type_name("FILE");
    cli.run = app.add_option("--run", request.run,
                             "Pack an application that is an executable: run PROGRAM.exe, one of the "
                             "packed files, which every PATH gives (rules below)")
                  ->type_name("PROGRAM.exe");
    CLI::Option *kit = app.add_option("--kit", request.kit_dir,
                                      "Launcher kit directory (default: ../lib/morvex-onefile beside this program)")
                           ->type_name("DIR");
    cli.pack_options = {
        output,
        cli.run,
        attached_output,
        attached_data,
        app.add_option("--manifest-name,--name", request.manifest_name,
                       "Assembly name in the manifest: letters, digits, . - _ (default: the "
                       "output's base name, other characters made _)")
            ->type_name("NAME"),
        app.add_option("-l,--level", request.compress.level, "zstd compression level, 1-22 (default 19)")
            ->type_name("N")
            ->default_val(19)
            ->check(CLI::Range(1, 22).description("")),
        app.add_option("-j,--threads", request.compress.threads,
                       "Compression worker threads (default 0: one per core); the output is the "
                       "same for any count")
            ->type_name("N")
            ->default_val(0)
            ->check(CLI::NonNegativeNumber.description("")),
        kit,
        app.add_option("inputs", cli.inputs,
                       "The entry library, then the files and directories beside it; with --run, "
                       "the files and directories alone")
            ->type_name("ENTRY.dll [PATH...] | PATH..."),
    };
    define_image_options(cli);
    cli.path_options = {{output, &request.output},
                        {attached_output, &request.attached_output},
                        {attached_data, &request.attached_data},
                        {cli.run, &request.run},
                        {kit, &request.kit_dir},
                        {cli.icon, &request.icon}};
    app.add_flag("-q,--quiet", cli.quiet, "No progress display and no summary");

    cli.list = app.add_subcommand("list", "Print every record of APP.exe (size, name), the "
                                          "payload's compressed size and its decoder window, then "
                                          "its subsystem, target spec or cache, and resources");
    cli.list->add_option("APP.exe", cli.image, "The packed executable")->type_name("")->required();
    cli.extract = app.add_subcommand("extract", "Recreate the packed files of APP.exe in DIR "
                                                "(which must not exist or be empty)");
    cli.extract->add_option("APP.exe", cli.image, "The packed executable")->type_name("")->required();
    cli.extract->add_option("DIR", cli.directory, "Where the files go")->type_name("")->required();
    cli.extract->add_flag("-q,--quiet", cli.quiet, "No summary");
    // Packing options given to a command reach run_inspection, which says what is wrong.
    cli.list->fallthrough();
    cli.extract->fallthrough();
    app.require_subcommand(0, 1);
    app.footer(footer);
}

int run_inspection(const command_line &cli)
{
    const char *command = cli.list->parsed() ? "list" : "extract";
    if (!cli.inputs.empty())
        return fail(std::string("unexpected argument for ") + command + ": " + cli.inputs.front(), exit_usage);
    for (CLI::Option *option : cli.pack_options)
        if (option->count() > 0)
            return fail(option->get_name() + " is for packing, not for " + command, exit_usage);
    const std::filesystem::path image = std::filesystem::u8path(cli.image);
    if (cli.list->parsed()) {
        std::string listing = morvex::format_listing(morvex::list_image(image));
        std::string failure = morvex::write_text(morvex::console_stream::output, listing);
        return failure.empty() ? 0 : fail(morvex::cannot_write("standard output", failure), exit_failure);
    }
    morvex::extract_summary s = morvex::extract_attached(image, std::filesystem::u8path(cli.directory));
    if (!cli.quiet)
        morvex::write_text(morvex::console_stream::error,
                           "morvex-pack: " + cli.directory + ": extracted " + std::to_string(s.records) +
                               (s.records == 1 ? " record, " : " records, ") + std::to_string(s.bytes) +
                               " bytes\n");
    return 0;
}

// What makes a packing command line meaningless, or an empty string.
std::string pack_usage_problem(const command_line &cli)
{
    const morvex::pack_request &request = cli.request;
    if (cli.run->count() > 0 && !request.attached_data.empty())
        return "--run packs inputs, which --attached-data replaces; give one or the other";
    if (cli.run->count() > 0 && cli.inputs.empty())
        return "nothing to pack: --run names a packed executable; give the PATHs that pack it";
    if (request.attached_data.empty() && cli.inputs.empty())
        return "nothing to pack: give ENTRY.dll [PATH...] or --attached-data FILE";
    if (!request.attached_data.empty() && !cli.inputs.empty())
        return "--attached-data replaces the inputs; give one or the other";
    if (request.output.empty() && request.attached_output.empty())
        return "no output: give -o APP.exe, --write-attached-data FILE or both";
    if (!request.attached_data.empty() && !request.attached_output.empty())
        return "--write-attached-data needs inputs to pack, not --attached-data";
    if (request.output.empty() && !request.manifest_name.empty())
        return "--manifest-name needs -o: only the executable has a manifest";
    if (request.output.empty()) {
        std::vector<CLI::Option *> settings = {cli.console, cli.gui, cli.utf8, cli.cached, cli.icon};
        for (const auto &[option, value] : cli.image_texts)
            settings.push_back(option);
        for (CLI::Option *option : settings)
            if (option->count() > 0)
                return option->get_name() + " needs -o: it is a setting of the executable";
    }
    if (request.cache_location && !request.cached)
        return "--cache-location needs --cached: only a cached executable has a cache";
    if (request.cached && request.target_spec)
        return "--cached replaces --target-spec: a cached executable runs from its cache location, not from a "
               "directory per run; give one or the other";
    return {};
}

int run_pack(command_line &cli)
{
    take_image_texts(cli);
    std::string problem = pack_usage_problem(cli);
    if (!problem.empty())
        return fail(problem, exit_usage);
    morvex::pack_request &request = cli.request;
    // The arguments are UTF-8, which a path made from a string takes for the system's
    // narrow code page on Windows.
    for (const auto &[option, path] : cli.path_options)
        if (option->count() > 0)
            *path = std::filesystem::u8path(option->results().back());
    // With --run every input is a PATH; otherwise the first is the entry library.
    auto input = cli.inputs.begin();
    if (input != cli.inputs.end() && request.run.empty())
        request.entry = std::filesystem::u8path(*input++);
    for (; input != cli.inputs.end(); ++input)
        request.paths.push_back(std::filesystem::u8path(*input));
    progress_display progress(!cli.quiet && morvex::is_terminal(morvex::console_stream::error));
    request.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    auto start = std::chrono::steady_clock::now();
    morvex::pack_summary summary;
    try {
        summary = morvex::pack(request);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    // Warnings, not refusals: the DLL may be installed on the machines the program is for.
    for (const morvex::missing_dependency &m : summary.missing)
        morvex::write_text(morvex::console_stream::error,
                           "morvex-pack: warning: " + m.importer.u8string() + " imports " + m.dll +
                               ", which is neither packed where the loader looks nor part of Windows\n");
    for (const std::string &warning : summary.warnings)
        morvex::write_text(morvex::console_stream::error, "morvex-pack: warning: " + warning + "\n");
    if (!cli.quiet)
        morvex::write_text(morvex::console_stream::error,
                           "morvex-pack: " + pack_summary_line(request, summary, seconds_since(start)) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    morvex::end_cleanly_on_interrupts();
    std::vector<std::string> arguments = morvex::command_line_arguments(argc, argv);
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    command_line cli;
    define_options(cli);
    try {
        cli.app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::Success &done) {
        std::ostringstream out, err;
        int status = cli.app.exit(done, out, err);
        morvex::write_text(morvex::console_stream::output, out.str());
        morvex::write_text(morvex::console_stream::error, err.str());
        return status;
    } catch (const CLI::ParseError &error) {
        return fail(std::string(error.what()) + " (see --help)", exit_usage);
    }
    try {
        return cli.list->parsed() || cli.extract->parsed() ? run_inspection(cli) : run_pack(cli);
    } catch (const morvex::usage_error &error) {
        return fail(error.what(), exit_usage);
    } catch (const std::exception &error) {
        return fail(error.what(), exit_failure);
    }
}
