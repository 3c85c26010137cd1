// The options of a packing command, one row each: how the command line names it, what
// its help says, where its value goes and whether it is a setting of the executable
// alone; and the usage rules that read them, in one wording. The command line is built
// from these rows and checks what it parsed against the rules; pack() checks a request
// against the same rules.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/pack.hpp"

namespace morvex {

// A packing command as the command line gives it: the request, and how the packer shows
// its work.
struct pack_command {
    pack_request request;
    bool quiet = false;  // no progress display and no summary
};

struct pack_option {
    using flag_field = bool &(*)(pack_command &);
    using path_field = std::filesystem::path &(*)(pack_command &);  // UTF-8 on the command line
    using text_field = std::optional<std::string> &(*)(pack_command &);  // given, even empty: set
    using word_field = std::string &(*)(pack_command &);
    using number_field = int &(*)(pack_command &);
    using any_field = std::variant<flag_field, path_field, text_field, word_field, number_field>;

    // names: "-o,--output", as CLI11 takes them; type: what the help shows for the value
    // ("FILE"), "" for a flag.
    pack_option(const char *names, const char *type, std::string help, any_field field)
        : names(names), type(type), help(std::move(help)), field(field)
    {
    }
    // A setting of the executable alone, which needs -o.
    pack_option &&setting() &&;
    // For list and extract too, not for packing alone.
    pack_option &&for_every_command() &&;
    // Not with the option of this long name, defined before it.
    pack_option &&excluding(const char *other) &&;
    // A number from lowest to highest.
    pack_option &&within(int lowest, int highest) &&;

    // The first long name, as messages give it: "--output", "--manifest-name".
    std::string name() const;
    // Whether the command holds a value for it: a flag set, a path or word not empty, a
    // text given.
    bool holds_value(pack_command &command) const;

    const char *names;
    const char *type;
    std::string help;
    any_field field;
    bool image_setting = false;
    bool packing_only = true;  // list and extract refuse it
    const char *excludes = nullptr;
    int lowest = 0;  // a number's range; without a highest, from 0 up
    std::optional<int> highest;
};

// In the order the help lists them and the usage rules name settings of the executable.
const std::vector<pack_option> &pack_options();

// What the usage rules read of a packing command: what it gives, whatever the values.
struct pack_usage {
    bool run = false;              // --run
    bool inputs = false;           // ENTRY.dll or PATHs
    bool attached_data = false;    // --attached-data
    bool output = false;           // -o
    bool attached_output = false;  // --write-attached-data
    bool manifest_name = false;
    std::string image_setting;  // the first setting of the executable given, or empty
    bool cached = false;
    bool cache_location = false;
    bool target_spec = false;
    bool console = false;
    bool gui = false;
    bool splash = false;
    bool no_progress = false;
    bool entry_beside_run = false;  // an entry library given with --run
};

// The usage of a request, every option read from its value: what pack() checks. The
// command line starts from it and counts an option given with an empty value as given.
pack_usage usage_of(const pack_request &request);

// The first rule the usage breaks, as one line that names the options, or an empty string.
std::string pack_usage_problem(const pack_usage &usage);

}  // namespace morvex
