// The command line over the packer library: CLI11 built from the packing options' rows,
// then one command run.
#include "commands/command_line.hpp"

#include <exception>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "commands/extract.hpp"
#include "commands/help_text.hpp"
#include "commands/list.hpp"
#include "commands/pack.hpp"
#include "commands/pack_options.hpp"
#include "commands/progress.hpp"
#include "host/console.hpp"
#include "host/output_file.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

int fail(const std::string &message, int status)
{
    wait_if_interrupted();
    write_text(console_stream::error, "morvex-pack: " + message + "\n");
    return status;
}

// Everything the command line can say, parsed into place.
struct command_line {
    CLI::App app{pack_description, "morvex-pack"};
    pack_command command;
    // Each packing option as CLI11 has it, and where a path's or a text's value waits
    // until it goes into the request.
    std::vector<std::pair<CLI::Option *, const pack_option *>> options;
    std::vector<std::string> given_texts;
    std::vector<std::string> inputs;
    std::string image, directory;
    CLI::App *list = nullptr;
    CLI::App *extract = nullptr;
};

// Binds one row's option to where its value goes.
struct option_definer {
    command_line &cli;
    const pack_option &row;
    std::string &text;  // for paths and texts

    CLI::Option *operator()(pack_option::flag_field field) const
    {
        return cli.app.add_flag(row.names, field(cli.command), row.help);
    }
    CLI::Option *operator()(pack_option::path_field) const { return text_option(); }
    CLI::Option *operator()(pack_option::text_field) const { return text_option(); }
    CLI::Option *operator()(pack_option::word_field field) const
    {
        return cli.app.add_option(row.names, field(cli.command), row.help)->type_name(row.type);
    }
    CLI::Option *operator()(pack_option::number_field field) const
    {
        int &value = field(cli.command);
        CLI::Option *option = cli.app.add_option(row.names, value, row.help)->type_name(row.type)->default_val(value);
        if (row.highest)
            return option->check(CLI::Range(row.lowest, *row.highest).description(""));
        return option->check(CLI::NonNegativeNumber.description(""));
    }
    CLI::Option *text_option() const { return cli.app.add_option(row.names, text, row.help)->type_name(row.type); }
};

// Once parsed: paths and texts given go into the request. The arguments are UTF-8, which
// a path made from a string takes for the system's narrow code page on Windows.
struct value_taker {
    pack_command &command;
    const std::string &text;

    void operator()(pack_option::path_field field) const { field(command) = fs::u8path(text); }
    void operator()(pack_option::text_field field) const { field(command) = text; }
    template <typename Other>
    void operator()(Other) const
    {
    }
};

void define_packing_options(command_line &cli)
{
    const std::vector<pack_option> &rows = pack_options();
    // Sized once: the options keep references into it.
    cli.given_texts.resize(rows.size());
    for (std::size_t i = 0; i < rows.size(); i++) {
        CLI::Option *option = std::visit(option_definer{cli, rows[i], cli.given_texts[i]}, rows[i].field);
        if (rows[i].excludes != nullptr)
            option->excludes(cli.app.get_option(rows[i].excludes));
        cli.options.emplace_back(option, &rows[i]);
    }
    cli.app.add_option("inputs", cli.inputs,
                       "The entry library, then the files and directories beside it; with --run, the files and "
                       "directories alone")
        ->type_name("ENTRY.dll [PATH...] | PATH...");
}

void define_commands(command_line &cli)
{
    cli.list = cli.app.add_subcommand("list", "Print every record of APP.exe (size, name), the payload's compressed "
                                              "size and its decoder window, then its subsystem, target spec or "
                                              "cache, and resources");
    cli.list->add_option("APP.exe", cli.image, "The packed executable")->type_name("")->required();
    cli.extract = cli.app.add_subcommand("extract", "Recreate the packed files of APP.exe in DIR (which must not "
                                                    "exist or be empty)");
    cli.extract->add_option("APP.exe", cli.image, "The packed executable")->type_name("")->required();
    cli.extract->add_option("DIR", cli.directory, "Where the files go")->type_name("")->required();
    cli.extract->add_flag("-q,--quiet", cli.command.quiet, "No summary");
    // Packing options given to a command reach run_inspection, which says what is wrong.
    cli.list->fallthrough();
    cli.extract->fallthrough();
    cli.app.require_subcommand(0, 1);
}

void define_command_line(command_line &cli)
{
    cli.app.set_version_flag("--version", "morvex-pack " MORVEX_VERSION);
    // One command line on every host: on Windows CLI11 would take "/path" for an option.
    cli.app.allow_windows_style_options(false);
    cli.app.get_formatter()->column_width(32);
    define_packing_options(cli);
    define_commands(cli);
    cli.app.footer(pack_footer());
}

int run_inspection(const command_line &cli)
{
    const char *command = cli.list->parsed() ? "list" : "extract";
    if (!cli.inputs.empty())
        return fail(std::string("unexpected argument for ") + command + ": " + cli.inputs.front(), exit_usage);
    for (const auto &[option, row] : cli.options)
        if (row->packing_only && option->count() > 0)
            return fail(option->get_name() + " is for packing, not for " + command, exit_usage);
    const fs::path image = fs::u8path(cli.image);
    if (cli.list->parsed()) {
        std::string listing = format_listing(list_image(image));
        std::string failure = write_text(console_stream::output, listing);
        return failure.empty() ? exit_success : fail(cannot_write("standard output", failure), exit_failure);
    }
    extract_summary s = extract_attached(image, fs::u8path(cli.directory));
    if (!cli.command.quiet)
        write_text(console_stream::error, "morvex-pack: " + cli.directory + ": extracted " +
                                              std::to_string(s.records) +
                                              (s.records == 1 ? " record, " : " records, ") +
                                              std::to_string(s.bytes) + " bytes\n");
    return exit_success;
}

// The request the options and inputs give. With --run every input is a PATH; otherwise
// the first is the entry library.
void take_request(command_line &cli)
{
    for (std::size_t i = 0; i < cli.options.size(); i++)
        if (cli.options[i].first->count() > 0)
            std::visit(value_taker{cli.command, cli.given_texts[i]}, cli.options[i].second->field);
    pack_request &request = cli.command.request;
    auto input = cli.inputs.begin();
    if (input != cli.inputs.end() && request.run.empty())
        request.entry = fs::u8path(*input++);
    for (; input != cli.inputs.end(); ++input)
        request.paths.push_back(fs::u8path(*input));
}

// What the usage rules read: an option counts as given once it is on the command line,
// whatever its value.
pack_usage usage_given(const command_line &cli)
{
    pack_usage usage = usage_of(cli.command.request);
    usage.inputs = !cli.inputs.empty();
    usage.run = cli.app.get_option("--run")->count() > 0;
    usage.image_setting.clear();
    for (const auto &[option, row] : cli.options)
        if (row->image_setting && usage.image_setting.empty() && option->count() > 0)
            usage.image_setting = option->get_name();
    return usage;
}

void report_pack(const command_line &cli, const pack_summary &summary, std::chrono::steady_clock::time_point start)
{
    // Warnings, not refusals: the DLL may be installed on the machines the program is for.
    for (const missing_dependency &m : summary.missing)
        write_text(console_stream::error, "morvex-pack: warning: " + m.importer.u8string() + " imports " + m.dll +
                                              ", which is neither packed where the loader looks nor part of "
                                              "Windows\n");
    for (const std::string &warning : summary.warnings)
        write_text(console_stream::error, "morvex-pack: warning: " + warning + "\n");
    if (!cli.command.quiet)
        write_text(console_stream::error,
                   "morvex-pack: " + pack_summary_line(cli.command.request, summary, start) + "\n");
}

int run_pack(command_line &cli)
{
    take_request(cli);
    std::string problem = pack_usage_problem(usage_given(cli));
    if (!problem.empty())
        return fail(problem, exit_usage);
    pack_request &request = cli.command.request;
    progress_display progress(!cli.command.quiet && is_terminal(console_stream::error));
    request.progress = [&progress](std::uint64_t done, std::uint64_t total) { progress.update(done, total); };
    auto start = std::chrono::steady_clock::now();
    pack_summary summary;
    try {
        summary = pack(request);
    } catch (...) {
        progress.clear();
        throw;
    }
    progress.clear();
    report_pack(cli, summary, start);
    return exit_success;
}

}  // namespace

int run_command_line(const std::vector<std::string> &arguments)
{
    std::vector<const char *> pointers;
    for (const std::string &argument : arguments)
        pointers.push_back(argument.c_str());
    command_line cli;
    define_command_line(cli);
    try {
        cli.app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::Success &done) {
        std::ostringstream out, err;
        int status = cli.app.exit(done, out, err);
        write_text(console_stream::output, out.str());
        write_text(console_stream::error, err.str());
        return status;
    } catch (const CLI::ParseError &error) {
        return fail(std::string(error.what()) + " (see --help)", exit_usage);
    }
    try {
        return cli.list->parsed() || cli.extract->parsed() ? run_inspection(cli) : run_pack(cli);
    } catch (const usage_error &error) {
        return fail(error.what(), exit_usage);
    } catch (const std::exception &error) {
        return fail(error.what(), exit_failure);
    }
}

}  // namespace morvex
