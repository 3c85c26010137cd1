// The packing options' rows and the usage rules.
#include "commands/pack_options.hpp"

#include "image/kit.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

namespace {

std::string number_help(const char *what, int lowest, int highest, int fallback)
{
    return std::string(what) + ", " + std::to_string(lowest) + "-" + std::to_string(highest) + " (default " +
           std::to_string(fallback) + ")";
}

// Where a row's value goes, as its field function returns it.
using path = std::filesystem::path;
using text = std::optional<std::string>;
using command = pack_command;

// The rows of what is packed and how, then the settings of the executable alone, then how
// the packer shows its work.
std::vector<pack_option> option_rows()
{
    const compress_options defaults;
    return {
        pack_option{"-o,--output", "FILE", "The packed executable to write",
                    +[](command &c) -> path & { return c.request.output; }},
        pack_option{"--write-attached-data", "FILE", "Also (or, without -o, only) write the attached data to this file",
                    +[](command &c) -> path & { return c.request.attached_output; }},
        pack_option{"--attached-data", "FILE",
                    "Embed this file verbatim as the attached data, unchecked, instead of packing inputs",
                    +[](command &c) -> path & { return c.request.attached_data; }},
        pack_option{"--run", "PROGRAM.exe",
                    "Pack an application that is an executable: run PROGRAM.exe, one of the packed files, which "
                    "every PATH gives (rules below)",
                    +[](command &c) -> path & { return c.request.run; }},
        pack_option{"--kit", "DIR",
                    "Launcher kit directory (default: " + kit_dir_beside_packer() + " beside this program)",
                    +[](command &c) -> path & { return c.request.kit_dir; }},
        pack_option{"--manifest-name,--name", "NAME",
                    "Assembly name in the manifest: letters, digits, . - _ (default: the output's base name, other "
                    "characters made _)",
                    +[](command &c) -> std::string & { return c.request.manifest_name; }},
        pack_option{"-l,--level", "N",
                    number_help("zstd compression level", compression_level_lowest, compression_level_highest,
                                defaults.level),
                    +[](command &c) -> int & { return c.request.compress.level; }}
            .within(compression_level_lowest, compression_level_highest),
        pack_option{"-j,--threads", "N",
                    "Compression worker threads (default " + std::to_string(defaults.threads) +
                        ": one per core); the output is the same for any count",
                    +[](command &c) -> int & { return c.request.compress.threads; }},
        pack_option{"--console", "",
                    "Build for the console subsystem (default: GUI, no console window; with --run, PROGRAM.exe's "
                    "subsystem)",
                    +[](command &c) -> bool & { return c.request.console; }}
            .setting(),
        pack_option{"--gui", "", "Build for the GUI subsystem, the default (with --run: whatever PROGRAM.exe's)",
                    +[](command &c) -> bool & { return c.request.gui; }}
            .setting()
            .excluding("--console"),
        pack_option{"--utf8", "",
                    "Make UTF-8 the active code page (the manifest's activeCodePage), so that narrow text and the "
                    "\"A\" functions are UTF-8 where Windows honours it",
                    +[](command &c) -> bool & { return c.request.utf8; }}
            .setting(),
        pack_option{"--cached", "",
                    "Unpack once per content into a per-user cache and start from there; later starts run at once "
                    "(rules below)",
                    +[](command &c) -> bool & { return c.request.cached; }}
            .setting(),
        pack_option{"--no-progress", "",
                    "Show nothing while a long first start unpacks (default: after 0.4 s a GUI executable shows a "
                    "window with the program's name and a progress bar, a console one a line on the console)",
                    +[](command &c) -> bool & { return c.request.no_progress; }}
            .setting(),
        pack_option{"--icon", "FILE.ico", "The executable's icon, an .ico file",
                    +[](command &c) -> path & { return c.request.icon; }}
            .setting(),
        pack_option{"--splash", "FILE",
                    "A picture the progress window shows above its bar from the first moment of every start "
                    "(a PNG, or an uncompressed 24- or 32-bit BMP, of at most 1024 x 768 pixels; "
                    "transparency shows the window behind it)",
                    +[](command &c) -> path & { return c.request.splash; }}
            .setting(),
        pack_option{"--target-spec", "SPEC", "Where each run unpacks (default: " DEFAULT_TARGET_PATH_SPEC "; rules below)",
                    +[](command &c) -> text & { return c.request.target_spec; }}
            .setting(),
        pack_option{"--cache-location", "SPEC",
                    "With --cached: where the cache lives (default: " DEFAULT_CACHE_LOCATION_PREFIX "<manifest name>)",
                    +[](command &c) -> text & { return c.request.cache_location; }}
            .setting(),
        pack_option{"--file-version", "a.b.c.d", "Version information: the file version",
                    +[](command &c) -> text & { return c.request.version.file_version; }}
            .setting(),
        pack_option{"--product-version", "a.b.c.d", "Version information: the product version",
                    +[](command &c) -> text & { return c.request.version.product_version; }}
            .setting(),
        pack_option{"--product-name", "TEXT", "Version information: the product name",
                    +[](command &c) -> text & { return c.request.version.product_name; }}
            .setting(),
        pack_option{"--company-name", "TEXT", "Version information: the company name",
                    +[](command &c) -> text & { return c.request.version.company_name; }}
            .setting(),
        pack_option{"--file-description", "TEXT", "Version information: the description",
                    +[](command &c) -> text & { return c.request.version.file_description; }}
            .setting(),
        pack_option{"--copyright", "TEXT", "Version information: the copyright notice",
                    +[](command &c) -> text & { return c.request.version.copyright; }}
            .setting(),
        pack_option{"-q,--quiet", "", "No progress display and no summary",
                    +[](command &c) -> bool & { return c.quiet; }}
            .for_every_command(),
    };
}

}  // namespace

pack_option &&pack_option::setting() &&
{
    image_setting = true;
    return std::move(*this);
}

pack_option &&pack_option::for_every_command() &&
{
    packing_only = false;
    return std::move(*this);
}

pack_option &&pack_option::excluding(const char *other) &&
{
    excludes = other;
    return std::move(*this);
}

pack_option &&pack_option::within(int from, int to) &&
{
    lowest = from;
    highest = to;
    return std::move(*this);
}

std::string pack_option::name() const
{
    std::string all = names;
    std::string::size_type at = all.find("--");
    return all.substr(at, all.find(',', at) - at);
}

bool pack_option::holds_value(pack_command &command) const
{
    struct holds {
        pack_command &c;
        bool operator()(flag_field f) const { return f(c); }
        bool operator()(path_field f) const { return !f(c).empty(); }
        bool operator()(text_field f) const { return f(c).has_value(); }
        bool operator()(word_field f) const { return !f(c).empty(); }
        bool operator()(number_field) const { return true; }
    };
    return std::visit(holds{command}, field);
}

const std::vector<pack_option> &pack_options()
{
    static const std::vector<pack_option> rows = option_rows();
    return rows;
}

pack_usage usage_of(const pack_request &request)
{
    pack_usage usage;
    usage.run = !request.run.empty();
    usage.inputs = !request.entry.empty() || !request.paths.empty();
    usage.attached_data = !request.attached_data.empty();
    usage.output = !request.output.empty();
    usage.attached_output = !request.attached_output.empty();
    usage.manifest_name = !request.manifest_name.empty();
    pack_command command{request};
    for (const pack_option &option : pack_options())
        if (option.image_setting && usage.image_setting.empty() && option.holds_value(command))
            usage.image_setting = option.name();
    usage.cached = request.cached;
    usage.cache_location = request.cache_location.has_value();
    usage.target_spec = request.target_spec.has_value();
    usage.console = request.console;
    usage.gui = request.gui;
    usage.splash = !request.splash.empty();
    usage.no_progress = request.no_progress;
    usage.entry_beside_run = !request.run.empty() && !request.entry.empty();
    return usage;
}

std::string pack_usage_problem(const pack_usage &u)
{
    if (u.run && u.attached_data)
        return "--run packs inputs, which --attached-data replaces; give one or the other";
    if (u.run && !u.inputs)
        return "nothing to pack: --run names a packed executable; give the PATHs that pack it";
    if (!u.attached_data && !u.inputs)
        return "nothing to pack: give ENTRY.dll [PATH...] or --attached-data FILE";
    if (u.attached_data && u.inputs)
        return "--attached-data replaces the inputs; give one or the other";
    if (!u.output && !u.attached_output)
        return "no output: give -o APP.exe, --write-attached-data FILE or both";
    if (u.attached_data && u.attached_output)
        return "--write-attached-data needs inputs to pack, not --attached-data";
    if (!u.output && u.manifest_name)
        return "--manifest-name needs -o: only the executable has a manifest";
    if (!u.output && !u.image_setting.empty())
        return u.image_setting + " needs -o: it is a setting of the executable";
    if (u.cache_location && !u.cached)
        return "--cache-location needs --cached: only a cached executable has a cache";
    if (u.cached && u.target_spec)
        return "--cached replaces --target-spec: a cached executable runs from its cache location, not from a "
               "directory per run; give one or the other";
    if (u.console && u.gui)
        return "--console excludes --gui";
    if (u.splash && u.no_progress)
        return "--splash shows the progress window from a start's first moment, which --no-progress turns off; "
               "give one or the other";
    if (u.entry_beside_run)
        return "--run runs an executable instead of an entry library; give PATHs alone";
    return {};
}

}  // namespace morvex
