// Writes packed executables: a prebuilt launcher image from the kit, copied section by
// section, with a resource section and the payload section added after its own sections
// and every header field that changes with them set. Addresses of the launcher's own
// sections never move, so its code and relocations stay as the link made them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/output_file.hpp"
#include "pe/launcher_template.hpp"
#include "pe/payload_section.hpp"
#include "pe/resource_tree.hpp"
#include "support/sha256.hpp"

namespace morvex {

// The image size the packer never reaches: 2 GiB, which Windows' own linker also refuses
// to reach (an image is addressed with signed 32-bit offsets).
constexpr std::uint64_t image_size_limit = std::uint64_t{1} << 31;

// One packed executable as it is written: construct, write the head, write the attached
// data into payload(), then finish.
class packed_image_writer {
  public:
    // spec: the payload's spec field, the target spec of a per-run image or the cache
    // location of a cached one, whose payload also carries the content identity.
    // page_aligned: sections at page-aligned file offsets (Wine maps only those in
    // place), worth its padding once the attached data can reach about 1 MiB.
    // show_progress: false for an image packed with --no-progress.
    packed_image_writer(const launcher_template &launcher, std::vector<resource_entry> resources,
                        const std::u16string &spec, bool cached, bool show_progress, bool page_aligned);

    // The most bytes of attached data that keep the image below image_size_limit.
    std::uint64_t largest_attached_data() const;

    // Everything before the attached data; the fields that depend on its size follow in
    // finish().
    void write_head(output_file &out);
    // Where the attached data goes: it is counted, summed for the checksum and, in a
    // cached image, hashed for the content identity.
    byte_sink &payload() { return payload_; }
    // The section ends, the base relocations, the header fields and the payload's head
    // (its size field and the content identity). Throws std::runtime_error when the
    // attached data is larger than largest_attached_data().
    void finish(output_file &out);

  private:
    struct counting_sink : byte_sink {
        output_file *out = nullptr;
        std::uint64_t offset = 0;  // in the file, of the first byte
        std::uint64_t written = 0;
        std::uint64_t sum = 0;     // of 16-bit words, carries kept
        std::optional<sha256> identity;  // cached images: the tag, then the bytes so far
        void write(const void *data, std::size_t size) override;
    };

    std::vector<unsigned char> header_bytes(std::uint64_t attached_size, std::uint32_t check_sum) const;
    std::vector<unsigned char> tail_bytes(std::uint64_t attached_size) const;
    std::uint64_t word_sum_outside_payload(const std::vector<unsigned char> &headers,
                                           const std::vector<unsigned char> &head) const;

    const launcher_template &launcher_;
    std::uint32_t file_alignment_;
    std::vector<unsigned char> resources_;  // the section's bytes
    payload_head head_;                     // the spec, and once finished the identity
    std::size_t head_size_ = 0;             // up to the attached data
    std::uint32_t headers_size_ = 0;
    std::uint32_t resource_rva_ = 0, resource_raw_ = 0;
    std::uint32_t payload_rva_ = 0, payload_raw_ = 0;
    counting_sink payload_;
};

// The sum of the image checksum over size bytes that lie at offset in the file, carries
// kept: pieces add up, and pe_check_sum folds them.
std::uint64_t pe_word_sum(const unsigned char *data, std::size_t size, std::uint64_t offset);
std::uint32_t pe_check_sum(std::uint64_t word_sum, std::uint64_t file_size);

}  // namespace morvex
