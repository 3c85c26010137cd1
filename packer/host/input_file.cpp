// Regular files, opened without blocking and read by position: what every host shares.
#include "host/input_file.hpp"

#include <stdexcept>

namespace morvex {

static std::string kind_of(file_type type)
{
    switch (type) {
    case file_type::directory: return "a directory";
    case file_type::fifo: return "a FIFO";
    case file_type::character_device: return "a character device";
    case file_type::block_device: return "a block device";
    case file_type::socket: return "a socket";
    default: return "not a regular file";
    }
}

input_file::input_file(const std::filesystem::path &path) : input_file(path, any_type)
{
    if (type_ != file_type::regular)
        throw path_error(path, "is " + kind_of(type_) + ", not a regular file");
}

void input_file::read_at(std::uint64_t offset, void *into, std::size_t size) const
{
    auto *out = static_cast<unsigned char *>(into);
    while (size > 0) {
        std::size_t got = read_some_at(offset, out, size);
        if (got == 0)
            throw std::runtime_error("cannot be read (it became shorter while being read)");
        out += got;
        offset += got;
        size -= got;
    }
}

std::vector<unsigned char> read_whole_file(const std::filesystem::path &path)
{
    input_file file(path);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(file.size()));
    try {
        file.read_at(0, bytes.data(), bytes.size());
    } catch (const std::runtime_error &error) {
        throw path_error(path, error.what());
    }
    return bytes;
}

}  // namespace morvex
