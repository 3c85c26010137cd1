// The payload section's head, written and read.
#include "pe/payload_section.hpp"

#include <algorithm>

#include "support/byte_order.hpp"

namespace morvex {

namespace {

constexpr std::size_t spec_unit_bytes = 2;

std::size_t identity_bytes(bool cached)
{
    return cached ? PAYLOAD_IDENTITY_BYTES : 0;
}

// Where the identity of a cached image lies: after the spec's terminator.
std::size_t identity_at(std::size_t spec_units)
{
    return PAYLOAD_SIZE_BYTES + spec_unit_bytes * (spec_units + 1);
}

}  // namespace

std::vector<unsigned char> payload_head_bytes(const payload_head &head, std::uint64_t attached_size)
{
    std::vector<unsigned char> out(PAYLOAD_DATA_OFFSET_AFTER(head.spec.size(), identity_bytes(head.cached)), 0);
    const std::uint64_t flags =
        (head.cached ? PAYLOAD_CACHED_FLAG : 0) | (head.show_progress ? 0 : PAYLOAD_NO_PROGRESS_FLAG);
    put_le(out, 0, attached_size | flags, PAYLOAD_SIZE_BYTES);
    for (std::size_t i = 0; i < head.spec.size(); i++)
        put_le16(out, PAYLOAD_SIZE_BYTES + spec_unit_bytes * i, head.spec[i]);
    if (head.cached)
        std::copy(head.identity.begin(), head.identity.end(),
                  out.begin() + static_cast<std::ptrdiff_t>(identity_at(head.spec.size())));
    return out;
}

std::optional<payload_head> read_payload_head(byte_source &file, std::uint64_t section_at,
                                              std::uint64_t attached_at, std::uint64_t attached_size)
{
    if (section_at + PAYLOAD_SIZE_BYTES > file.size())
        return std::nullopt;
    payload_head head;
    std::uint64_t size = load_le(file.bytes(section_at, PAYLOAD_SIZE_BYTES), PAYLOAD_SIZE_BYTES);
    head.cached = (size & PAYLOAD_CACHED_FLAG) != 0;
    head.show_progress = (size & PAYLOAD_NO_PROGRESS_FLAG) == 0;
    if ((size & ~PAYLOAD_FLAGS) != attached_size)
        return std::nullopt;
    for (std::uint64_t at = section_at + PAYLOAD_SIZE_BYTES;; at += spec_unit_bytes) {
        if (at + spec_unit_bytes > file.size() || head.spec.size() > TARGET_DIRECTORY_MAX_UNITS)
            return std::nullopt;
        auto unit = static_cast<char16_t>(load_le16(file.bytes(at, spec_unit_bytes)));
        if (unit == u'\0')
            break;
        head.spec.push_back(unit);
    }
    if (head.spec.empty() ||
        section_at + PAYLOAD_DATA_OFFSET_AFTER(head.spec.size(), identity_bytes(head.cached)) != attached_at)
        return std::nullopt;
    if (head.cached) {
        const unsigned char *identity = file.bytes(section_at + identity_at(head.spec.size()), PAYLOAD_IDENTITY_BYTES);
        std::copy(identity, identity + PAYLOAD_IDENTITY_BYTES, head.identity.begin());
    }
    return head;
}

}  // namespace morvex
