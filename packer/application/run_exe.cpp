// The executable that an application packed whole runs, read as a stranger's file.
#include "application/run_exe.hpp"

#include <algorithm>
#include <stdexcept>

extern "C" {
#include "format/attached_format.h"
}
#include "host/file_system.hpp"
#include "image/icon_resource.hpp"
#include "image/version_resource.hpp"
#include "payload/record_names.hpp"
#include "pe/pe_format.hpp"
#include "support/byte_order.hpp"
#include "support/usage_error.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

std::string subsystem_problem(std::uint16_t subsystem)
{
    const char *name = subsystem == pe::subsystem_native             ? " (native)"
                       : subsystem == pe::subsystem_efi_application  ? " (EFI application)"
                       : subsystem == pe::subsystem_boot_application ? " (boot application)"
                                                                     : "";
    return "its subsystem is " + std::to_string(subsystem) + name + ", not Windows GUI or console";
}

std::string image_problem(const pe_image &image)
{
    std::string problem = pe_kind_problem(image, pe_kind::executable);
    if (!problem.empty())
        return problem;
    if (image.subsystem != pe::subsystem_gui && image.subsystem != pe::subsystem_console)
        return subsystem_problem(image.subsystem);
    return {};
}

const pe_resource *first_of_type(const std::vector<pe_resource> &resources, std::uint32_t type)
{
    for (const pe_resource &r : resources)
        if (r.type == type)
            return &r;
    return nullptr;
}

// The group as the packed image carries it, or why it cannot be: each icon it names must
// be there, in the group's language where it has one in several.
std::vector<resource_entry> icon_of(const std::vector<pe_resource> &resources, const pe_resource &group,
                                    std::string &problem)
{
    std::vector<pe_icon_entry> entries;
    try {
        entries = parse_icon_group(group.data);
    } catch (const std::runtime_error &) {
        problem = "its first icon group does not hold together";
        return {};
    }
    std::vector<icon_image> images;
    for (std::size_t i = 0; i < entries.size(); i++) {
        const pe_resource *icon = nullptr;
        for (const pe_resource &r : resources)
            if (r.type == pe::rt_icon && r.type_name.empty() && r.name.empty() && r.id == entries[i].id &&
                (icon == nullptr || (icon->language != group.language && r.language == group.language)))
                icon = &r;
        if (icon == nullptr) {
            problem = "its first icon group names icon " + std::to_string(entries[i].id) + ", which it does not hold";
            return {};
        }
        icon_image image;
        std::uint64_t entry = pe::icon_group_header_size + pe::icon_group_entry_size * i;
        std::copy_n(group.data.begin() + static_cast<std::ptrdiff_t>(entry), image.entry.size(), image.entry.begin());
        image.data = icon->data;
        images.push_back(std::move(image));
    }
    if (images.empty()) {
        problem = "its first icon group lists no icon";
        return {};
    }
    return icon_group_resources(images, resource_language);
}

}  // namespace

executable_look read_executable_look(byte_source &bytes)
{
    pe_image image = parse_pe_headers(bytes);
    std::string problem = image_problem(image);
    if (!problem.empty())
        throw std::runtime_error(problem);
    executable_look look;
    look.subsystem = image.subsystem;
    try {
        read_pe_resources(bytes, image);
    } catch (const std::runtime_error &error) {
        look.warnings.push_back(std::string("its resources cannot be read (") + error.what() +
                                "); the packed executable takes neither its icon nor its version information");
        return look;
    }
    if (const pe_resource *group = first_of_type(image.resources, pe::rt_group_icon)) {
        look.icon = icon_of(image.resources, *group, problem);
        if (!problem.empty())
            look.warnings.push_back(problem + "; the packed executable takes no icon from it");
    }
    if (const pe_resource *version = first_of_type(image.resources, pe::rt_version)) {
        try {
            parse_version_info(version->data);
            look.version = version->data;
        } catch (const std::runtime_error &) {
            look.warnings.push_back("its version information does not hold together; the packed executable takes "
                                    "none from it");
        }
    }
    return look;
}

run_target find_run_target(const fs::path &file, const std::vector<record> &packed)
{
    std::optional<file_id> wanted = file_identity(file);
    run_target target;
    auto same = [&](const record &r) { return !r.source.empty() && file_identity(r.source) == wanted; };
    auto found = wanted ? std::find_if(packed.begin(), packed.end(), same) : packed.end();
    if (found == packed.end())
        throw usage_error(file.u8string() +
                          ": is not among the packed files; --run names an executable that a PATH packs");
    target.record = static_cast<std::size_t>(found - packed.begin());
    try {
        file_bytes bytes(file);
        target.look = read_executable_look(bytes);
    } catch (const std::runtime_error &error) {
        throw path_error(file, std::string(error.what()) +
                                   "; --run needs a PE32+ x86-64 executable for the Windows GUI or console subsystem");
    }
    for (std::string &warning : target.look.warnings)
        warning = path_message(file, warning);
    return target;
}

std::vector<record> run_exe_records(std::vector<unsigned char> library, std::vector<record> packed,
                                    std::size_t target)
{
    const std::pair<std::u16string, const char *> own[] = {
        {u"" RUN_EXE_ENTRY_NAME, "the library that starts the executable"},
        {u"" RUN_EXE_TARGET_NAME, "the record that names the executable"},
    };
    for (const record &r : packed)
        for (const auto &[name, what] : own)
            if (fold_case(r.name) == fold_case(name))
                throw std::runtime_error(r.source.u8string() + ": cannot be packed as \"" + printable_name(r.name) +
                                         "\": with --run that name at the top is the packer's own, for " + what);
    std::vector<unsigned char> names = encode_record_name(packed.at(target).name);
    names.resize(names.size() - record_name_unit_bytes);  // the record's size ends the name, not a terminator
    std::vector<record> out;
    out.push_back(made_record(own[0].first, std::move(library)));
    out.push_back(made_record(own[1].first, std::move(names)));
    out.insert(out.end(), std::make_move_iterator(packed.begin()), std::make_move_iterator(packed.end()));
    return out;
}

std::u16string run_target_name(const std::vector<unsigned char> &data)
{
    std::u16string name;
    for (std::size_t at = 0; at + 1 < data.size(); at += 2)
        name.push_back(static_cast<char16_t>(load_le16(data.data() + at)));
    return name;
}

std::vector<std::string> taken_from(const executable_look &look, const pe_image &image)
{
    std::vector<std::string> taken;
    if (image.subsystem == look.subsystem)
        taken.emplace_back("subsystem");
    std::vector<resource_entry> icon;
    for (const pe_resource &r : image.resources)
        if (r.type == pe::rt_icon || r.type == pe::rt_group_icon)
            icon.push_back({r.type, r.id, r.language, r.data});
    auto same = [](const resource_entry &a, const resource_entry &b) {
        return a.type == b.type && a.id == b.id && a.language == b.language && a.data == b.data;
    };
    auto by_type_and_id = [](const resource_entry &a, const resource_entry &b) {
        return std::make_pair(a.type, a.id) < std::make_pair(b.type, b.id);
    };
    std::vector<resource_entry> offered = look.icon;
    std::sort(icon.begin(), icon.end(), by_type_and_id);
    std::sort(offered.begin(), offered.end(), by_type_and_id);
    if (!offered.empty() && std::equal(icon.begin(), icon.end(), offered.begin(), offered.end(), same))
        taken.emplace_back("icon");
    if (const pe_resource *version = first_of_type(image.resources, pe::rt_version))
        if (look.version && version->data == *look.version)
            taken.emplace_back("version information");
    return taken;
}

}  // namespace morvex
