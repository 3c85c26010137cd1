// The settings of a packed executable turned into resources and a writer.
#include "image/image_settings.hpp"

#include "image/manifest_resource.hpp"
#include "image/version_resource.hpp"

namespace morvex {

std::vector<resource_entry> image_resources(const image_options &options, const launcher_kit &kit)
{
    // Resource 1 of the manifest type: the manifest the loader reads when it creates the
    // process. The first icon group is the one the shell shows for the file.
    std::vector<unsigned char> manifest = manifest_bytes(kit.manifest_template, options.manifest_name, options.utf8);
    std::vector<resource_entry> resources{{pe::rt_manifest, 1, resource_language, std::move(manifest)}};
    resources.insert(resources.end(), options.icon.begin(), options.icon.end());
    if (options.version)
        resources.push_back({pe::rt_version, 1, resource_language, *options.version});
    if (options.splash)
        resources.push_back(*options.splash);
    return resources;
}

packed_image_writer image_writer(const image_options &options, const launcher_kit &kit, bool page_aligned)
{
    return packed_image_writer(options.console ? *kit.console : *kit.gui, image_resources(options, kit),
                               options.spec, options.cached, options.show_progress, page_aligned);
}

}  // namespace morvex
