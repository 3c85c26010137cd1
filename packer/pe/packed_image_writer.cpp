// Packed images from a kit's launcher image: its sections as they are, then the resource
// section, the payload section and the base relocations, the headers set to match.
#include "pe/packed_image_writer.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "pe/pe_format.hpp"
#include "support/alignment.hpp"
#include "support/byte_order.hpp"

namespace morvex {

namespace {

constexpr std::uint32_t read_only_data = pe::section_initialized_data | pe::section_readable;
const char resource_section_name[] = ".rsrc";

std::uint32_t align32(std::uint64_t value, std::uint64_t alignment)
{
    std::uint64_t aligned = align_up(value, alignment);
    if (aligned > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("the image would be larger than 4 GiB");
    return static_cast<std::uint32_t>(aligned);
}

// The section table and the sums the optional header keeps of it, written a section at a
// time from the first header on.
struct section_table_writer {
    std::vector<unsigned char> &h;
    std::uint64_t header_at;
    std::uint32_t section_alignment;
    std::uint32_t code = 0, initialized = 0, image_end = 0;

    // A section: from a header of the template (from, kept but for its place) or new
    // (named name).
    void add(const unsigned char *from, const char *name, std::uint32_t address, std::uint32_t virtual_size,
             std::uint32_t raw_offset, std::uint32_t raw_size, std::uint32_t characteristics)
    {
        if (from != nullptr)
            std::copy(from, from + pe::section_header_size, h.begin() + static_cast<std::ptrdiff_t>(header_at));
        else
            for (std::uint64_t k = 0; name[k] != 0; k++)
                h[header_at + pe::section_name + k] = static_cast<unsigned char>(name[k]);
        put_le32(h, header_at + pe::section_virtual_size, virtual_size);
        put_le32(h, header_at + pe::section_virtual_address, address);
        put_le32(h, header_at + pe::section_size_of_raw_data, raw_size);
        put_le32(h, header_at + pe::section_pointer_to_raw_data, raw_size != 0 ? raw_offset : 0);
        put_le32(h, header_at + pe::section_characteristics, characteristics);
        if (characteristics & pe::section_contains_code)
            code += raw_size;
        if (characteristics & pe::section_initialized_data)
            initialized += raw_size;
        image_end = align32(std::uint64_t{address} + virtual_size, section_alignment);
        header_at += pe::section_header_size;
    }
};

}  // namespace

std::uint64_t pe_word_sum(const unsigned char *data, std::size_t size, std::uint64_t offset)
{
    std::uint64_t sum = 0;
    std::size_t i = 0;
    if (size > 0 && offset % 2 != 0) {
        const unsigned char high_half[2] = {0, data[i++]};  // of the word that starts before
        sum += load_le16(high_half);
    }
    // Whole words: the bulk of a file, in a loop the compiler can vectorise.
    std::size_t words = (size - i) / 2;
    for (std::size_t w = 0; w < words; w++)
        sum += load_le16(data + i + 2 * w);
    i += 2 * words;
    if (i < size)
        sum += data[i];
    return sum;
}

std::uint32_t pe_check_sum(std::uint64_t word_sum, std::uint64_t file_size)
{
    constexpr int word_bits = 16;
    constexpr std::uint64_t word_mask = 0xffff;
    while (word_sum >> word_bits != 0)
        word_sum = (word_sum & word_mask) + (word_sum >> word_bits);
    return static_cast<std::uint32_t>(word_sum + file_size);
}

packed_image_writer::packed_image_writer(const launcher_template &launcher, std::vector<resource_entry> resources,
                                         const std::u16string &spec, bool cached, bool show_progress,
                                         bool page_aligned)
    : launcher_(launcher), file_alignment_(page_aligned ? pe::page_size : pe::sector_size)
{
    std::size_t count = launcher_.sections.size() + 2 + launcher_.relocations.size();
    headers_size_ = align32(launcher_.headers.section_table_at + pe::section_header_size * count, file_alignment_);
    std::uint64_t raw = headers_size_, address = 0;
    for (const pe_section &s : launcher_.sections) {
        raw += align_up(s.raw_size, file_alignment_);
        address = std::max<std::uint64_t>(address, std::uint64_t{s.virtual_address} + s.virtual_size);
    }
    const std::uint32_t section_alignment = launcher_.headers.section_alignment;
    resource_rva_ = align32(address, section_alignment);
    resource_raw_ = static_cast<std::uint32_t>(raw);
    resources_ = resource_section_bytes(std::move(resources), resource_rva_);
    payload_rva_ = align32(resource_rva_ + resources_.size(), section_alignment);
    payload_raw_ = align32(resource_raw_ + resources_.size(), file_alignment_);

    head_.spec = spec;
    head_.cached = cached;
    head_.show_progress = show_progress;
    head_size_ = payload_head_bytes(head_, 0).size();
    payload_.offset = payload_raw_ + head_size_;
}

std::uint64_t packed_image_writer::largest_attached_data() const
{
    const std::uint32_t section_alignment = launcher_.headers.section_alignment;
    std::uint64_t relocations = 0;
    for (const pe_section &s : launcher_.relocations)
        relocations += align_up(s.virtual_size, section_alignment);
    // The image size stays a section alignment below the limit.
    std::uint64_t used = payload_rva_ + head_size_ + relocations + section_alignment;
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
    // 1. The template's headers up to its section table.
    const std::vector<unsigned char> &t = launcher_.bytes;
    const std::uint64_t table = launcher_.headers.section_table_at;
    std::vector<unsigned char> h(headers_size_, 0);
    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(table), h.begin());
    const std::uint64_t optional = launcher_.headers.optional_at;
    auto directory = [&](int index, std::uint32_t rva, std::uint32_t size) {
        std::uint64_t at = optional + pe::opt_data_directories + pe::directory_entry_size * index;
        put_le32(h, at + pe::directory_rva, rva);
        put_le32(h, at + pe::directory_size, size);
    };

    // 2. The template's sections in their places, then the resources and the payload after them.
    section_table_writer sections{h, table, launcher_.headers.section_alignment};
    std::uint32_t raw = headers_size_;
    for (const pe_section &s : launcher_.sections) {
        std::uint32_t raw_size = align32(s.raw_size, file_alignment_);
        sections.add(t.data() + s.header_at, nullptr, s.virtual_address, s.virtual_size, raw, raw_size,
                     s.characteristics);
        raw += raw_size;
    }
    sections.add(nullptr, resource_section_name, resource_rva_, static_cast<std::uint32_t>(resources_.size()),
                 resource_raw_, align32(resources_.size(), file_alignment_), read_only_data);
    directory(pe::resource_table, resource_rva_, static_cast<std::uint32_t>(resources_.size()));
    std::uint64_t content = head_size_ + attached_size;
    std::uint32_t payload_raw_size = align32(content, file_alignment_);
    sections.add(nullptr, PAYLOAD_SECTION_NAME, payload_rva_, static_cast<std::uint32_t>(content), payload_raw_,
                 payload_raw_size, read_only_data);

    // 3. The base relocations last, moved to the end of the image.
    std::uint32_t address = align32(payload_rva_ + content, launcher_.headers.section_alignment);
    raw = payload_raw_ + payload_raw_size;
    for (const pe_section &s : launcher_.relocations) {
        std::uint32_t raw_size = align32(s.raw_size, file_alignment_);
        sections.add(t.data() + s.header_at, nullptr, address, s.virtual_size, raw, raw_size, s.characteristics);
        directory(pe::base_relocation_table, address, launcher_.relocations_size);
        address = sections.image_end;
        raw += raw_size;
    }

    // 4. What the headers say of the whole.
    const std::uint64_t coff = launcher_.headers.coff_at;
    put_le16(h, coff + pe::coff_number_of_sections, (sections.header_at - table) / pe::section_header_size);
    put_le32(h, coff + pe::coff_time_date_stamp, 0);
    put_le32(h, optional + pe::opt_size_of_code, sections.code);
    put_le32(h, optional + pe::opt_size_of_initialized_data, sections.initialized);
    put_le32(h, optional + pe::opt_file_alignment, file_alignment_);
    put_le32(h, optional + pe::opt_size_of_image, sections.image_end);
    put_le32(h, optional + pe::opt_size_of_headers, headers_size_);
    put_le32(h, optional + pe::opt_check_sum, check_sum);
    return h;
}

void packed_image_writer::write_head(output_file &out)
{
    out.write(header_bytes(0, 0).data(), headers_size_);
    const std::vector<unsigned char> zeros(file_alignment_, 0);
    auto pad = [&](std::uint64_t size) {
        out.write(zeros.data(), static_cast<std::size_t>(align_up(size, file_alignment_) - size));
    };
    for (const pe_section &s : launcher_.sections) {
        out.write(launcher_.bytes.data() + s.raw_offset, s.raw_size);
        pad(s.raw_size);
    }
    out.write(resources_.data(), resources_.size());
    pad(resources_.size());
    out.write(payload_head_bytes(head_, 0).data(), head_size_);
    payload_.out = &out;
    payload_.written = 0;
    payload_.sum = 0;
    payload_.identity.reset();
    if (head_.cached) {
        payload_.identity.emplace();
        payload_.identity->add(CACHE_IDENTITY_TAG, sizeof CACHE_IDENTITY_TAG - 1);
    }
}

// The zero fill after the attached data, then the base relocations, each filled to the
// file alignment.
std::vector<unsigned char> packed_image_writer::tail_bytes(std::uint64_t attached_size) const
{
    const std::uint64_t content = head_size_ + attached_size;
    std::vector<unsigned char> tail(static_cast<std::size_t>(align_up(content, file_alignment_) - content), 0);
    for (const pe_section &s : launcher_.relocations) {
        tail.insert(tail.end(), launcher_.bytes.begin() + s.raw_offset,
                    launcher_.bytes.begin() + s.raw_offset + s.raw_size);
        tail.insert(tail.end(), align_up(s.raw_size, file_alignment_) - s.raw_size, 0);
    }
    return tail;
}

// The checksum's sum over everything but the attached data and the tail, which are
// summed as they are written.
std::uint64_t packed_image_writer::word_sum_outside_payload(const std::vector<unsigned char> &headers,
                                                            const std::vector<unsigned char> &head) const
{
    std::uint64_t sum = pe_word_sum(headers.data(), headers.size(), 0) +
                        pe_word_sum(head.data(), head.size(), payload_raw_) +
                        pe_word_sum(resources_.data(), resources_.size(), resource_raw_);
    std::uint64_t at = headers_size_;
    for (const pe_section &s : launcher_.sections) {
        sum += pe_word_sum(launcher_.bytes.data() + s.raw_offset, s.raw_size, at);
        at += align_up(s.raw_size, file_alignment_);
    }
    return sum;
}

void packed_image_writer::finish(output_file &out)
{
    const std::uint64_t attached = payload_.written;
    if (attached > largest_attached_data())
        throw std::runtime_error("the attached data is " + std::to_string(attached) +
                                 " bytes; an executable carries at most " +
                                 std::to_string(largest_attached_data()) + " (a 2 GiB image)");
    const std::vector<unsigned char> tail = tail_bytes(attached);
    const std::uint64_t tail_at = payload_.offset + attached;
    out.write(tail.data(), tail.size());

    // The sum over the file as it will stand: everything but the payload is in memory.
    if (head_.cached)
        head_.identity = payload_.identity->finish();
    const std::vector<unsigned char> head = payload_head_bytes(head_, attached);
    std::uint64_t sum = word_sum_outside_payload(header_bytes(attached, 0), head) + payload_.sum +
                        pe_word_sum(tail.data(), tail.size(), tail_at);
    std::vector<unsigned char> headers = header_bytes(attached, pe_check_sum(sum, tail_at + tail.size()));
    out.write_at(0, headers.data(), headers.size());
    out.write_at(payload_raw_, head.data(), head.size());
}

}  // namespace morvex
