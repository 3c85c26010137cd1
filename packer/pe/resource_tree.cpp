// Walks the resource tree of a PE image with every offset checked.
#include "pe/resource_tree.hpp"

#include <set>
#include <stdexcept>
#include <string>

#include "pe/pe_format.hpp"
#include "pe/bounded_reader.hpp"

namespace morvex {

namespace {

std::runtime_error malformed(const std::string &reason)
{
    return std::runtime_error("not a valid PE image (resource tree: " + reason + ")");
}

// The three levels of the tree: a table of entries each, the last one's leading to data.
enum class level { type, name, language };

struct tree_walk {
    const pe_reader &r;
    pe_image &image;
    std::uint64_t root = 0;  // file offset of the root table
    std::uint64_t end = 0;   // of the section's bytes that hold the tree
    std::set<std::uint64_t> reached;  // tables and data entries, by offset from the root

    // The file offset of size bytes at offset from the root, inside the tree's section.
    std::uint64_t inside(std::uint32_t offset, std::uint64_t size, const char *what) const
    {
        if (offset > end - root || size > end - root - offset)
            throw malformed(std::string(what) + " outside its section");
        return root + offset;
    }

    void reach(std::uint32_t offset, const char *what)
    {
        if (!reached.insert(offset).second)
            throw malformed(std::string(what) + " reached twice");
    }

    std::u16string string_at(std::uint32_t offset) const
    {
        std::uint64_t at = inside(offset, pe::resource_string_units, "a name");
        std::uint16_t length = r.u16(at + pe::resource_string_length);
        inside(offset, pe::resource_string_units + 2ull * length, "a name");
        std::u16string name;
        for (std::uint16_t i = 0; i < length; i++)
            name.push_back(static_cast<char16_t>(r.u16(at + pe::resource_string_units + 2ull * i)));
        return name;
    }

    void table(std::uint32_t offset, level depth, pe_resource path)
    {
        reach(offset, "a directory table");
        std::uint64_t at = inside(offset, pe::resource_directory_size, "a directory table");
        image.resource_timestamps.push_back(r.u32(at + pe::resource_directory_time_date_stamp));
        unsigned named = r.u16(at + pe::resource_directory_named_entries);
        unsigned count = named + r.u16(at + pe::resource_directory_id_entries);
        inside(offset, pe::resource_directory_size + pe::resource_entry_size * count, "a directory table");
        for (unsigned i = 0; i < count; i++) {
            std::uint64_t entry = at + pe::resource_directory_size + pe::resource_entry_size * i;
            std::uint32_t name = r.u32(entry + pe::resource_entry_name);
            std::uint32_t target = r.u32(entry + pe::resource_entry_target);
            bool is_named = (name & pe::resource_named) != 0;
            std::u16string text = is_named ? string_at(name & ~pe::resource_named) : std::u16string();
            std::uint32_t id = is_named ? 0 : name;
            switch (depth) {
            case level::type: path.type = id, path.type_name = text; break;
            case level::name: path.id = id, path.name = text; break;
            case level::language: path.language = id; break;
            }
            bool subdirectory = (target & pe::resource_subdirectory) != 0;
            if (subdirectory != (depth != level::language))
                throw malformed(subdirectory ? "a directory below the language level" : "data above the language level");
            if (depth == level::type)
                table(target & ~pe::resource_subdirectory, level::name, path);
            else if (depth == level::name)
                table(target & ~pe::resource_subdirectory, level::language, path);
            else
                data(target, path);
        }
    }

    void data(std::uint32_t offset, pe_resource resource)
    {
        reach(offset, "a data entry");
        std::uint64_t at = inside(offset, pe::resource_data_entry_size, "a data entry");
        std::uint64_t data_at = pe_rva_to_offset(image.sections, r.u32(at + pe::resource_data_rva));
        std::uint32_t size = r.u32(at + pe::resource_data_size);
        const unsigned char *bytes = r.at(data_at, size);
        resource.data.assign(bytes, bytes + size);
        image.resources.push_back(std::move(resource));
    }
};

}  // namespace

void read_pe_resources(byte_source &bytes, pe_image &image)
{
    if (image.resource_rva == 0)
        return;
    pe_reader r{bytes};
    tree_walk walk{r, image, 0, 0, {}};
    const pe_section *section = pe_section_of(image.sections, image.resource_rva);
    if (section == nullptr)
        throw malformed("its root outside every section");
    walk.root = pe_rva_to_offset(image.sections, image.resource_rva);
    walk.end = std::uint64_t{section->raw_offset} + section->raw_size;
    r.need(walk.root, walk.end - walk.root);
    walk.table(0, level::type, {});
}

}  // namespace morvex
