// Byte order: every multi-byte field the packer and its tests read or write goes through
// here, little-endian as PE images, resources, zstd frames and the attached data store
// them, and big-endian for PNG chunks (SHA-256's words are src/format/sha256.c's own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>

namespace morvex {

// The widest field: eight bytes, a 64-bit value.
constexpr int widest_field = 8;

// 1. Over a pointer: the caller has checked that the field's bytes lie there.

// The unsigned little-endian field of size bytes (1 to widest_field) at p.
inline std::uint64_t load_le(const unsigned char *p, int size)
{
    std::uint64_t value = 0;
    for (int i = size - 1; i >= 0; i--)
        value = value << 8 | p[i];
    return value;
}

inline std::uint16_t load_le16(const unsigned char *p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t load_le32(const unsigned char *p)
{
    return static_cast<std::uint32_t>(load_le(p, 4));
}

inline std::uint64_t load_le64(const unsigned char *p)
{
    return load_le(p, 8);
}

// Stores the low size bytes of value at p, least significant first.
inline void store_le(unsigned char *p, std::uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        p[i] = static_cast<unsigned char>(value >> (8 * i));
}

inline std::uint32_t load_be32(const unsigned char *p)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; i++)
        value = value << 8 | p[i];
    return value;
}

// Stores the low size bytes of value at p, most significant first.
inline void store_be(unsigned char *p, std::uint64_t value, int size)
{
    for (int i = 0; i < size; i++)
        p[i] = static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
}

// 2. Over a container of bytes (std::vector<unsigned char>, std::string): at an offset that
// is checked (std::out_of_range), or appended.

template <typename Bytes>
void need_field(const Bytes &bytes, std::size_t at, int size)
{
    if (at > bytes.size() || static_cast<std::size_t>(size) > bytes.size() - at)
        throw std::out_of_range("a field beyond the end of its bytes");
}

template <typename Bytes>
std::uint64_t le_at(const Bytes &bytes, std::size_t at, int size)
{
    need_field(bytes, at, size);
    return load_le(reinterpret_cast<const unsigned char *>(bytes.data()) + at, size);
}

template <typename Bytes>
std::uint16_t le16_at(const Bytes &bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(le_at(bytes, at, 2));
}

template <typename Bytes>
std::uint32_t le32_at(const Bytes &bytes, std::size_t at)
{
    return static_cast<std::uint32_t>(le_at(bytes, at, 4));
}

template <typename Bytes>
std::uint64_t le64_at(const Bytes &bytes, std::size_t at)
{
    return le_at(bytes, at, 8);
}

template <typename Bytes>
std::uint32_t be32_at(const Bytes &bytes, std::size_t at)
{
    need_field(bytes, at, 4);
    return load_be32(reinterpret_cast<const unsigned char *>(bytes.data()) + at);
}

// Overwrites the field at an offset inside bytes.
template <typename Bytes>
void put_le(Bytes &bytes, std::size_t at, std::uint64_t value, int size)
{
    need_field(bytes, at, size);
    store_le(reinterpret_cast<unsigned char *>(&bytes[at]), value, size);
}

template <typename Bytes>
void put_le16(Bytes &bytes, std::size_t at, std::uint64_t value)
{
    put_le(bytes, at, value, 2);
}

template <typename Bytes>
void put_le32(Bytes &bytes, std::size_t at, std::uint64_t value)
{
    put_le(bytes, at, value, 4);
}

template <typename Bytes>
void put_le64(Bytes &bytes, std::size_t at, std::uint64_t value)
{
    put_le(bytes, at, value, 8);
}

// Appends the field to the end of bytes.
template <typename Bytes>
void append_le(Bytes &bytes, std::uint64_t value, int size)
{
    unsigned char field[widest_field];
    store_le(field, value, size);
    for (int i = 0; i < size; i++)
        bytes.push_back(static_cast<typename Bytes::value_type>(field[i]));
}

template <typename Bytes>
void append_le16(Bytes &bytes, std::uint64_t value)
{
    append_le(bytes, value, 2);
}

template <typename Bytes>
void append_le32(Bytes &bytes, std::uint64_t value)
{
    append_le(bytes, value, 4);
}

template <typename Bytes>
void append_le64(Bytes &bytes, std::uint64_t value)
{
    append_le(bytes, value, 8);
}

}  // namespace morvex
