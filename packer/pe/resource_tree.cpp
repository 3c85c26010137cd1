// The resource tree: walked with every offset checked, and laid out for a packed image.
#include "pe/resource_tree.hpp"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>

#include "pe/bounded_reader.hpp"
#include "pe/pe_format.hpp"
#include "support/alignment.hpp"
#include "support/byte_order.hpp"

namespace morvex {

namespace {

std::runtime_error malformed(const std::string &reason)
{
    return std::runtime_error("not a valid PE image (resource tree: " + reason + ")");
}

// The three levels of the tree: a table of entries each, the last one's leading to data.
enum class level { type, name, language };

struct tree_walk {
    const bounded_reader &r;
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
    bounded_reader r{bytes};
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

namespace morvex {

namespace {

// Each resource's data starts at a multiple of this from the section's start.
constexpr std::uint64_t resource_data_alignment = 8;

// The tree to write: types, then each type's ids, then each id's languages, each level in
// ascending order; a language node's one child is its resource.
struct tree_node {
    std::uint32_t key;
    std::vector<std::size_t> children;  // nodes of the next level, or the resource
};

struct resource_levels {
    std::vector<tree_node> types, ids, languages;
};

resource_levels levels_of(const std::vector<resource_entry> &sorted)
{
    resource_levels tree;
    for (std::size_t r = 0; r < sorted.size(); r++) {
        const resource_entry &e = sorted[r];
        bool new_type = r == 0 || sorted[r - 1].type != e.type;
        bool new_id = new_type || sorted[r - 1].id != e.id;
        if (!new_id && sorted[r - 1].language == e.language)
            throw std::runtime_error("two resources of the same type, id and language");
        if (new_type)
            tree.types.push_back({e.type, {}});
        if (new_id) {
            tree.types.back().children.push_back(tree.ids.size());
            tree.ids.push_back({e.id, {}});
        }
        tree.ids.back().children.push_back(tree.languages.size());
        tree.languages.push_back({e.language, {r}});
    }
    return tree;
}

// Where everything goes: the root, the type tables, the id tables, the data entries, the data.
struct resource_layout {
    std::vector<std::uint64_t> type_at, id_at, data_at;
    std::uint64_t entries_at = 0;
    std::uint64_t size = 0;
};

std::uint64_t table_size(std::size_t entries)
{
    return pe::resource_directory_size + pe::resource_entry_size * entries;
}

resource_layout layout_of(const resource_levels &tree, const std::vector<resource_entry> &sorted)
{
    resource_layout layout;
    std::uint64_t at = table_size(tree.types.size());
    for (const tree_node &n : tree.types) {
        layout.type_at.push_back(at);
        at += table_size(n.children.size());
    }
    for (const tree_node &n : tree.ids) {
        layout.id_at.push_back(at);
        at += table_size(n.children.size());
    }
    layout.entries_at = at;
    at += pe::resource_data_entry_size * tree.languages.size();
    for (const resource_entry &e : sorted) {
        at = align_up(at, resource_data_alignment);
        layout.data_at.push_back(at);
        at += e.data.size();
    }
    layout.size = at;
    return layout;
}

// Writes the section's bytes: a table at a time, each entry pointing to the table or the
// data entry below it.
struct resource_writer {
    std::vector<unsigned char> &out;

    void table(std::uint64_t at, std::size_t entries) const
    {
        put_le16(out, at + pe::resource_directory_named_entries, 0);
        put_le16(out, at + pe::resource_directory_id_entries, entries);
    }
    void entry(std::uint64_t table_at, std::size_t index, std::uint32_t id, std::uint64_t target) const
    {
        std::uint64_t at = table_at + table_size(index);
        put_le32(out, at + pe::resource_entry_name, id);
        put_le32(out, at + pe::resource_entry_target, target);
    }
    void data(std::uint64_t entry_at, std::uint64_t data_at, std::uint32_t rva, const resource_entry &resource) const
    {
        put_le32(out, entry_at + pe::resource_data_rva, rva + data_at);
        put_le32(out, entry_at + pe::resource_data_size, resource.data.size());
        std::copy(resource.data.begin(), resource.data.end(), out.begin() + static_cast<std::ptrdiff_t>(data_at));
    }
};

}  // namespace

std::vector<unsigned char> resource_section_bytes(std::vector<resource_entry> resources, std::uint32_t rva)
{
    std::sort(resources.begin(), resources.end(), [](const resource_entry &a, const resource_entry &b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    const resource_levels tree = levels_of(resources);
    const resource_layout layout = layout_of(tree, resources);
    std::vector<unsigned char> out(layout.size, 0);
    resource_writer w{out};
    w.table(0, tree.types.size());
    for (std::size_t t = 0; t < tree.types.size(); t++) {
        w.entry(0, t, tree.types[t].key, layout.type_at[t] | pe::resource_subdirectory);
        w.table(layout.type_at[t], tree.types[t].children.size());
        for (std::size_t k = 0; k < tree.types[t].children.size(); k++) {
            std::size_t i = tree.types[t].children[k];
            w.entry(layout.type_at[t], k, tree.ids[i].key, layout.id_at[i] | pe::resource_subdirectory);
            w.table(layout.id_at[i], tree.ids[i].children.size());
            for (std::size_t m = 0; m < tree.ids[i].children.size(); m++) {
                std::size_t l = tree.ids[i].children[m];
                std::uint64_t leaf = layout.entries_at + pe::resource_data_entry_size * l;
                w.entry(layout.id_at[i], m, tree.languages[l].key, leaf);
                std::size_t r = tree.languages[l].children.front();
                w.data(leaf, layout.data_at[r], rva, resources[r]);
            }
        }
    }
    return out;
}

}  // namespace morvex
