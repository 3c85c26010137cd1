// The settings of a packed executable turned into resources and a writer.
#include "image/image_settings.hpp"

namespace fs = std::filesystem;

namespace morvex {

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
    std::string name = output.stem().u8string();
    for (char &c : name)
        if (!manifest_name_char(c))
            c = '_';
    while (!name.empty() && name.front() == '.')
        name.erase(name.begin());
    while (!name.empty() && name.back() == '.')
        name.pop_back();
    return name.empty() ? "app" : name;
}

std::vector<resource_entry> image_resources(const image_options &options, const launcher_kit &kit)
{
    // Resource 1 of the manifest type: the manifest the loader reads when it creates the
    // process. The first icon group is the one the shell shows for the file.
    std::vector<unsigned char> manifest = manifest_bytes(kit.manifest_template, options.manifest_name, options.utf8);
    std::vector<resource_entry> resources{{rt_manifest, 1, resource_language, std::move(manifest)}};
    resources.insert(resources.end(), options.icon.begin(), options.icon.end());
    if (options.version)
        resources.push_back({rt_version, 1, resource_language, *options.version});
    return resources;
}

packed_image_writer image_writer(const image_options &options, const launcher_kit &kit, bool page_aligned)
{
    return packed_image_writer(options.console ? *kit.console : *kit.gui, image_resources(options, kit),
                               options.spec, options.cached, page_aligned);
}

}  // namespace morvex
