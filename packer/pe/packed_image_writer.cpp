// Packed images from a kit's launcher image: its sections as they are, then the resource
// section, the payload section and the base relocations, the headers set to match.
#include "pe/packed_image_writer.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <tuple>

extern "C" {
#include "format/attached_format.h"
}
#include "pe/pe_format.hpp"

namespace morvex {

namespace {

std::uint32_t get16(const std::vector<unsigned char> &b, std::uint64_t at)
{
    if (at + 2 > b.size())
        throw std::runtime_error("not a PE image (truncated)");
    return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8);
}

std::uint32_t get32(const std::vector<unsigned char> &b, std::uint64_t at)
{
    return get16(b, at) | get16(b, at + 2) << 16;
}

void put16(std::vector<unsigned char> &b, std::uint64_t at, std::uint32_t value)
{
    b[at] = static_cast<unsigned char>(value);
    b[at + 1] = static_cast<unsigned char>(value >> 8);
}

void put32(std::vector<unsigned char> &b, std::uint64_t at, std::uint32_t value)
{
    put16(b, at, value & 0xffff);
    put16(b, at + 2, value >> 16);
}

void put64(std::vector<unsigned char> &b, std::uint64_t at, std::uint64_t value)
{
    put32(b, at, static_cast<std::uint32_t>(value));
    put32(b, at + 4, static_cast<std::uint32_t>(value >> 32));
}

std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

std::uint32_t align32(std::uint64_t value, std::uint64_t alignment)
{
    std::uint64_t aligned = align_up(value, alignment);
    if (aligned > 0xffffffffu)
        throw std::runtime_error("the image would be larger than 4 GiB");
    return static_cast<std::uint32_t>(aligned);
}

std::string name_of(const unsigned char *header)
{
    std::string name;
    for (std::uint64_t k = 0; k < pe::section_name_size && header[k] != 0; k++)
        name.push_back(static_cast<char>(header[k]));
    return name;
}

constexpr std::uint32_t read_only_data = pe::section_initialized_data | pe::section_readable;
const char resource_section_name[] = ".rsrc";
const char relocation_section_name[] = ".reloc";

}  // namespace

std::uint64_t pe_word_sum(const unsigned char *data, std::size_t size, std::uint64_t offset)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    if (size > 0 && offset % 2 != 0)
        sum += std::uint64_t{data[i++]} << 8;
    // Whole words: the bulk of a file, in a loop the compiler can vectorise.
    std::size_t words = (size - i) / 2;
    for (std::size_t w = 0; w < words; w++)
        sum += data[i + 2 * w] | static_cast<unsigned>(data[i + 2 * w + 1]) << 8;
    i += 2 * words;
    if (i < size)
        sum += data[i];
    return sum;
}

std::uint32_t pe_check_sum(std::uint64_t word_sum, std::uint64_t file_size)
{
    while (word_sum >> 16 != 0)
        word_sum = (word_sum & 0xffff) + (word_sum >> 16);
    return static_cast<std::uint32_t>(word_sum + file_size);
}

std::vector<unsigned char> resource_section_bytes(std::vector<resource_entry> resources, std::uint32_t rva)
{
    std::sort(resources.begin(), resources.end(), [](const resource_entry &a, const resource_entry &b) {
        return std::tie(a.type, a.id, a.language) < std::tie(b.type, b.id, b.language);
    });
    // The tree: types, then each type's ids, then each id's languages.
    struct node {
        std::uint32_t key;
        std::vector<std::size_t> children;  // nodes, or resources at the last level
    };
    std::vector<node> types, ids, languages;
    for (std::size_t r = 0; r < resources.size(); r++) {
        const resource_entry &e = resources[r];
        bool new_type = r == 0 || resources[r - 1].type != e.type;
        bool new_id = new_type || resources[r - 1].id != e.id;
        if (!new_id && resources[r - 1].language == e.language)
            throw std::runtime_error("two resources of the same type, id and language");
        if (new_type)
            types.push_back({e.type, {}});
        if (new_id) {
            types.back().children.push_back(ids.size());
            ids.push_back({e.id, {}});
        }
        ids.back().children.push_back(languages.size());
        languages.push_back({e.language, {r}});
    }
    auto table_size = [](const node &n) {
        return pe::resource_directory_size + pe::resource_entry_size * n.children.size();
    };
    // Offsets: the root, the type tables, the id tables, the data entries, the data.
    std::uint64_t root_size = pe::resource_directory_size + pe::resource_entry_size * types.size();
    std::vector<std::uint64_t> type_at, id_at;
    std::uint64_t at = root_size;
    for (const node &n : types) {
        type_at.push_back(at);
        at += table_size(n);
    }
    for (const node &n : ids) {
        id_at.push_back(at);
        at += table_size(n);
    }
    std::uint64_t entries_at = at;
    at += pe::resource_data_entry_size * languages.size();
    std::vector<std::uint64_t> data_at;
    for (const resource_entry &e : resources) {
        at = align_up(at, 8);
        data_at.push_back(at);
        at += e.data.size();
    }
    std::vector<unsigned char> out(at, 0);

    auto directory = [&](std::uint64_t where, std::size_t count) {
        put16(out, where + pe::resource_directory_named_entries, 0);
        put16(out, where + pe::resource_directory_id_entries, static_cast<std::uint32_t>(count));
    };
    auto entry = [&](std::uint64_t table, std::size_t index, std::uint32_t id, std::uint64_t target) {
        std::uint64_t e = table + pe::resource_directory_size + pe::resource_entry_size * index;
        put32(out, e, id);
        put32(out, e + 4, static_cast<std::uint32_t>(target));
    };
    directory(0, types.size());
    for (std::size_t t = 0; t < types.size(); t++) {
        entry(0, t, types[t].key, type_at[t] | pe::resource_subdirectory);
        directory(type_at[t], types[t].children.size());
        for (std::size_t k = 0; k < types[t].children.size(); k++) {
            std::size_t i = types[t].children[k];
            entry(type_at[t], k, ids[i].key, id_at[i] | pe::resource_subdirectory);
            directory(id_at[i], ids[i].children.size());
            for (std::size_t m = 0; m < ids[i].children.size(); m++) {
                std::size_t l = ids[i].children[m];
                std::uint64_t leaf = entries_at + pe::resource_data_entry_size * l;
                entry(id_at[i], m, languages[l].key, leaf);
                std::size_t r = languages[l].children.front();
                put32(out, leaf, static_cast<std::uint32_t>(rva + data_at[r]));
                put32(out, leaf + 4, static_cast<std::uint32_t>(resources[r].data.size()));
                std::copy(resources[r].data.begin(), resources[r].data.end(), out.begin() + data_at[r]);
            }
        }
    }
    return out;
}

launcher_template::launcher_template(std::vector<unsigned char> image) : bytes(std::move(image))
{
    if (get16(bytes, pe::dos_magic) != pe::dos_magic_value)
        throw std::runtime_error("not a PE image (no MZ header)");
    std::uint64_t signature = get32(bytes, pe::dos_new_header_offset);
    if (get32(bytes, signature) != pe::signature_value)
        throw std::runtime_error("not a PE image (no PE signature)");
    coff = signature + pe::signature_size;
    optional = coff + pe::coff_header_size;
    if (get16(bytes, coff + pe::coff_machine) != 0x8664 ||
        get16(bytes, optional + pe::opt_magic) != pe::pe32_plus_magic)
        throw std::runtime_error("not a PE32+ x86-64 image");
    if (get16(bytes, coff + pe::coff_characteristics) & pe_characteristic_dll)
        throw std::runtime_error("a DLL, not an executable");
    table = optional + get16(bytes, coff + pe::coff_size_of_optional_header);
    section_alignment = get32(bytes, optional + pe::opt_section_alignment);
    if (section_alignment < 4096 || (section_alignment & (section_alignment - 1)) != 0)
        throw std::runtime_error("its section alignment is not a multiple of the page size");
    std::uint32_t directories = get32(bytes, optional + pe::opt_number_of_rva_and_sizes);
    if (directories <= pe::debug_table)
        throw std::runtime_error("it has too few data directories");
    auto directory_size = [&](int index) {
        return get32(bytes, optional + pe::opt_data_directories + pe::directory_entry_size * index +
                                pe::directory_size);
    };
    for (int index : {pe::resource_table, pe::certificate_table, pe::debug_table})
        if (directory_size(index) != 0)
            throw std::runtime_error("it already has resources, a certificate or debug data");

    unsigned count = get16(bytes, coff + pe::coff_number_of_sections);
    std::uint32_t first_address = 0xffffffffu;
    for (unsigned i = 0; i < count; i++) {
        template_section s;
        s.header_at = table + pe::section_header_size * i;
        get32(bytes, s.header_at + pe::section_header_size - 4);
        s.name = name_of(bytes.data() + s.header_at);
        s.virtual_size = get32(bytes, s.header_at + pe::section_virtual_size);
        s.virtual_address = get32(bytes, s.header_at + pe::section_virtual_address);
        s.raw_size = get32(bytes, s.header_at + pe::section_size_of_raw_data);
        s.raw_offset = get32(bytes, s.header_at + pe::section_pointer_to_raw_data);
        s.characteristics = get32(bytes, s.header_at + pe::section_characteristics);
        if (s.raw_size != 0 && (s.raw_offset > bytes.size() || s.raw_size > bytes.size() - s.raw_offset))
            throw std::runtime_error("section " + s.name + " lies outside the file");
        if (!sections.empty() && s.virtual_address < sections.back().virtual_address)
            throw std::runtime_error("its sections are not in address order");
        if (s.name == PAYLOAD_SECTION_NAME || s.name == resource_section_name)
            throw std::runtime_error("it already has a " + s.name + " section");
        first_address = std::min(first_address, s.virtual_address);
        sections.push_back(s);
    }
    std::uint32_t relocations_size = directory_size(pe::base_relocation_table);
    if (!sections.empty() && sections.back().name == relocation_section_name) {
        relocations.push_back(sections.back());
        sections.pop_back();
    }
    if (relocations_size != 0 && relocations.empty())
        throw std::runtime_error("its base relocations are not its last section");
    if (sections.empty())
        throw std::runtime_error("it has no sections");
    // Two more section headers must fit below the first section.
    if (table + pe::section_header_size * (count + 2) > first_address)
        throw std::runtime_error("its headers have no room for two more sections");
}

packed_image_writer::packed_image_writer(const launcher_template &launcher, std::vector<resource_entry> resources,
                                         const std::u16string &spec, bool cached, bool page_aligned)
    : launcher_(launcher), file_alignment_(page_aligned ? 4096 : 512)
{
    std::size_t count = launcher_.sections.size() + 2 + launcher_.relocations.size();
    headers_size_ = align32(launcher_.table + pe::section_header_size * count, file_alignment_);
    std::uint64_t raw = headers_size_, address = 0;
    for (const template_section &s : launcher_.sections) {
        raw += align_up(s.raw_size, file_alignment_);
        address = std::max<std::uint64_t>(address, std::uint64_t{s.virtual_address} + s.virtual_size);
    }
    resource_rva_ = align32(address, launcher_.section_alignment);
    resource_raw_ = static_cast<std::uint32_t>(raw);
    resources_ = resource_section_bytes(std::move(resources), resource_rva_);
    payload_rva_ = align32(resource_rva_ + resources_.size(), launcher_.section_alignment);
    payload_raw_ = align32(resource_raw_ + resources_.size(), file_alignment_);

    payload_head_.assign(PAYLOAD_DATA_OFFSET_AFTER(spec.size(), cached ? PAYLOAD_IDENTITY_BYTES : 0), 0);
    for (std::size_t i = 0; i < spec.size(); i++)
        put16(payload_head_, PAYLOAD_SIZE_BYTES + 2 * i, spec[i]);
    if (cached)
        identity_at_ = PAYLOAD_SIZE_BYTES + 2 * (spec.size() + 1);
    payload_.offset = payload_raw_ + payload_head_.size();
}

std::uint64_t packed_image_writer::largest_attached_data() const
{
    std::uint64_t relocations = 0;
    for (const template_section &s : launcher_.relocations)
        relocations += align_up(s.virtual_size, launcher_.section_alignment);
    // The image size stays a section alignment below the limit.
    std::uint64_t used = payload_rva_ + payload_head_.size() + relocations + launcher_.section_alignment;
    return used < image_size_limit ? image_size_limit - used : 0;
}

void packed_image_writer::counting_sink::write(const void *data, std::size_t size)
{
    sum += pe_word_sum(static_cast<const unsigned char *>(data), size, offset + written);
    if (identity)
        identity->add(data, size);
    out->write(data, size);
    written += size;
}

std::vector<unsigned char> packed_image_writer::header_bytes(std::uint64_t attached_size,
                                                             std::uint32_t check_sum) const
{
    const std::vector<unsigned char> &t = launcher_.bytes;
    std::vector<unsigned char> h(headers_size_, 0);
    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(launcher_.table), h.begin());
    const std::uint64_t optional = launcher_.optional;
    std::uint32_t code = 0, initialized = 0, image_end = 0;
    std::uint64_t header_at = launcher_.table;
    auto add_section = [&](const unsigned char *from, const char *name, std::uint32_t address,
                           std::uint32_t virtual_size, std::uint32_t raw_offset, std::uint32_t raw_size,
                           std::uint32_t characteristics) {
        if (from != nullptr)
            std::copy(from, from + pe::section_header_size, h.begin() + static_cast<std::ptrdiff_t>(header_at));
        else
            for (std::uint64_t k = 0; name[k] != 0; k++)
                h[header_at + pe::section_name + k] = static_cast<unsigned char>(name[k]);
        put32(h, header_at + pe::section_virtual_size, virtual_size);
        put32(h, header_at + pe::section_virtual_address, address);
        put32(h, header_at + pe::section_size_of_raw_data, raw_size);
        put32(h, header_at + pe::section_pointer_to_raw_data, raw_size != 0 ? raw_offset : 0);
        put32(h, header_at + pe::section_characteristics, characteristics);
        if (characteristics & pe::section_contains_code)
            code += raw_size;
        if (characteristics & pe::section_initialized_data)
            initialized += raw_size;
        image_end = align32(std::uint64_t{address} + virtual_size, launcher_.section_alignment);
        header_at += pe::section_header_size;
    };
    std::uint32_t raw = headers_size_;
    for (const template_section &s : launcher_.sections) {
        std::uint32_t raw_size = align32(s.raw_size, file_alignment_);
        add_section(t.data() + s.header_at, nullptr, s.virtual_address, s.virtual_size, raw, raw_size,
                    s.characteristics);
        raw += raw_size;
    }
    add_section(nullptr, resource_section_name, resource_rva_, static_cast<std::uint32_t>(resources_.size()),
                resource_raw_, align32(resources_.size(), file_alignment_), read_only_data);
    std::uint64_t content = payload_head_.size() + attached_size;
    std::uint32_t payload_raw_size = align32(content, file_alignment_);
    add_section(nullptr, PAYLOAD_SECTION_NAME, payload_rva_, static_cast<std::uint32_t>(content), payload_raw_,
                payload_raw_size, read_only_data);
    std::uint32_t address = align32(payload_rva_ + content, launcher_.section_alignment);
    raw = payload_raw_ + payload_raw_size;
    auto directory = [&](int index, std::uint32_t rva, std::uint32_t size) {
        std::uint64_t at = optional + pe::opt_data_directories + pe::directory_entry_size * index;
        put32(h, at + pe::directory_rva, rva);
        put32(h, at + pe::directory_size, size);
    };
    for (const template_section &s : launcher_.relocations) {
        std::uint32_t raw_size = align32(s.raw_size, file_alignment_);
        add_section(t.data() + s.header_at, nullptr, address, s.virtual_size, raw, raw_size, s.characteristics);
        std::uint64_t size_at = optional + pe::opt_data_directories +
                                pe::directory_entry_size * pe::base_relocation_table + pe::directory_size;
        directory(pe::base_relocation_table, address, get32(t, size_at));
        address = image_end;
        raw += raw_size;
    }
    directory(pe::resource_table, resource_rva_, static_cast<std::uint32_t>(resources_.size()));

    put16(h, launcher_.coff + pe::coff_number_of_sections,
          static_cast<std::uint32_t>((header_at - launcher_.table) / pe::section_header_size));
    put32(h, launcher_.coff + pe::coff_time_date_stamp, 0);
    put32(h, optional + pe::opt_size_of_code, code);
    put32(h, optional + pe::opt_size_of_initialized_data, initialized);
    put32(h, optional + pe::opt_file_alignment, file_alignment_);
    put32(h, optional + pe::opt_size_of_image, image_end);
    put32(h, optional + pe::opt_size_of_headers, headers_size_);
    put32(h, optional + pe::opt_check_sum, check_sum);
    return h;
}

void packed_image_writer::write_head(output_file &out)
{
    out.write(header_bytes(0, 0).data(), headers_size_);
    const std::vector<unsigned char> zeros(file_alignment_, 0);
    auto pad = [&](std::uint64_t size) {
        out.write(zeros.data(), static_cast<std::size_t>(align_up(size, file_alignment_) - size));
    };
    for (const template_section &s : launcher_.sections) {
        out.write(launcher_.bytes.data() + s.raw_offset, s.raw_size);
        pad(s.raw_size);
    }
    out.write(resources_.data(), resources_.size());
    pad(resources_.size());
    out.write(payload_head_.data(), payload_head_.size());
    payload_.out = &out;
    payload_.written = 0;
    payload_.sum = 0;
    payload_.identity.reset();
    if (identity_at_) {
        payload_.identity.emplace();
        payload_.identity->add(CACHE_IDENTITY_TAG, sizeof CACHE_IDENTITY_TAG - 1);
    }
}

void packed_image_writer::finish(output_file &out)
{
    const std::uint64_t attached = payload_.written;
    if (attached > largest_attached_data())
        throw std::runtime_error("the attached data is " + std::to_string(attached) +
                                 " bytes; an executable carries at most " +
                                 std::to_string(largest_attached_data()) + " (a 2 GiB image)");
    std::vector<unsigned char> tail(
        static_cast<std::size_t>(align_up(payload_head_.size() + attached, file_alignment_) -
                                 (payload_head_.size() + attached)),
        0);
    for (const template_section &s : launcher_.relocations) {
        tail.insert(tail.end(), launcher_.bytes.begin() + s.raw_offset,
                    launcher_.bytes.begin() + s.raw_offset + s.raw_size);
        tail.insert(tail.end(), align_up(s.raw_size, file_alignment_) - s.raw_size, 0);
    }
    const std::uint64_t tail_at = payload_.offset + attached;
    out.write(tail.data(), tail.size());

    // The sum over the file as it will stand: everything but the payload is in memory.
    std::vector<unsigned char> headers = header_bytes(attached, 0);
    std::vector<unsigned char> head = payload_head_;
    put64(head, 0, identity_at_ ? attached | PAYLOAD_CACHED_FLAG : attached);
    if (identity_at_) {
        std::array<unsigned char, PAYLOAD_IDENTITY_BYTES> identity = payload_.identity->finish();
        std::copy(identity.begin(), identity.end(), head.begin() + static_cast<std::ptrdiff_t>(*identity_at_));
    }
    std::uint64_t sum = pe_word_sum(headers.data(), headers.size(), 0) + payload_.sum +
                        pe_word_sum(tail.data(), tail.size(), tail_at) +
                        pe_word_sum(head.data(), head.size(), payload_raw_) +
                        pe_word_sum(resources_.data(), resources_.size(), resource_raw_);
    std::uint64_t at = headers_size_;
    for (const template_section &s : launcher_.sections) {
        sum += pe_word_sum(launcher_.bytes.data() + s.raw_offset, s.raw_size, at);
        at += align_up(s.raw_size, file_alignment_);
    }
    headers = header_bytes(attached, pe_check_sum(sum, tail_at + tail.size()));
    out.write_at(0, headers.data(), headers.size());
    out.write_at(payload_raw_, head.data(), head.size());
}

}  // namespace morvex
