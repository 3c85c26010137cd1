// Output files: what every host shares, the buffering and the hidden names.
#include "host/output_file.hpp"

#include <random>

#include "host/file_system.hpp"

namespace fs = std::filesystem;

namespace morvex {

namespace {

constexpr std::size_t buffer_size = 1 << 20;

}  // namespace

live_registry<output_file> &live_outputs()
{
    static live_registry<output_file> outputs;
    return outputs;
}

void discard_unpublished_outputs()
{
    live_outputs().close([](output_file &output) {
        if (!output.published_)
            output.discard();
    });
}

fs::path directory_of(const fs::path &destination)
{
    return destination.parent_path().empty() ? fs::path(".") : destination.parent_path();
}

fs::path::string_type hidden_prefix(const fs::path &destination)
{
    return fs::path(".").native() + destination.filename().native() + fs::path(".morvex-").native();
}

fs::path hidden_name(const fs::path &destination)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::string suffix;
    for (int i = 0; i < 12; i++)
        suffix.push_back(letters[random() % (sizeof letters - 1)]);
    return joined(directory_of(destination), fs::path(hidden_prefix(destination) + fs::path(suffix).native()));
}

std::string cannot_write(const fs::path &output, int error)
{
    return cannot_write(output, errno_reason(error));
}

std::string cannot_write(const fs::path &output, const std::string &reason)
{
    return path_message(output, "cannot write: " + reason);
}

void output_file::write(const void *data, std::size_t size)
{
    const auto *p = static_cast<const unsigned char *>(data);
    size_ += size;
    if (buffer_.size() + size > buffer_size)
        flush();
    if (size >= buffer_size) {
        buffer_.assign(p, p + size);
        flush();
        return;
    }
    if (buffer_.capacity() < buffer_size)
        buffer_.reserve(buffer_size);
    buffer_.insert(buffer_.end(), p, p + size);
}

}  // namespace morvex
