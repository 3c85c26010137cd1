// A file read in blocks as its parsers ask for bytes, each block read once.
#include "host/byte_source.hpp"

#include <algorithm>

namespace morvex {

const unsigned char *file_bytes::bytes(std::uint64_t offset, std::size_t size)
{
    for (const piece &p : pieces_)
        if (offset >= p.offset && offset - p.offset <= p.bytes.size() && size <= p.bytes.size() - (offset - p.offset))
            return p.bytes.data() + (offset - p.offset);
    // The parsers ask for a few bytes at a time from the headers and the resource tree:
    // a small request reads the block around it, so they cost a read per block.
    constexpr std::uint64_t block = 64 * 1024;
    std::uint64_t begin = offset, end = offset + size;
    if (size < block) {
        begin = offset / block * block;
        end = std::min(std::max(end, begin + block), file_.size());
    }
    piece &added = pieces_.emplace_back(piece{begin, std::vector<unsigned char>(end - begin)});
    try {
        file_.read_at(begin, added.bytes.data(), added.bytes.size());
    } catch (...) {
        pieces_.pop_back();
        throw;
    }
    return added.bytes.data() + (offset - begin);
}

}  // namespace morvex
