// Finds the attached data inside a packed executable and reads its record stream back,
// checking it as strictly as packing checks what goes in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.hpp"

namespace morvex {

struct attached_location {
    std::uint64_t offset = 0;      // of the header, in the file
    std::uint64_t size = 0;        // header, frame, zero fill and trailer
    std::uint64_t frame_size = 0;
};

// Where the attached data lies: in a PE image, inside one of its sections (stripped
// images have no symbols, so it is recognised by its header, the frame magic after it,
// a frame that parses and a trailer that agrees with where the frame ends); in any other
// file, the whole file must be attached data. Throws std::runtime_error with the reason
// when there is none. A file is read no further than it needs to be: its headers, then its
// sections in turn until one holds attached data.
attached_location locate_attached(byte_source &file);
attached_location locate_attached(const std::vector<unsigned char> &file);

struct stream_entry {
    std::u16string name;
    std::uint64_t size = 0;
};

// Receives the record stream as it is decoded: each record once its name is checked and
// its size known, then its data in pieces.
struct record_visitor {
    virtual ~record_visitor() = default;
    virtual void record_begin(const stream_entry &entry) = 0;
    virtual void record_data(const unsigned char *data, std::size_t size) = 0;
};

struct attached_contents {
    attached_location location;
    std::uint64_t window_size = 0;  // what the launcher's decoder will allocate
    int window_log = 0;             // 0 when the window is not a power of two
    bool checksum = false;          // the frame carries a content checksum, verified
                                    // by the launcher before the application starts
    std::uint64_t stream_size = 0;  // decompressed, end record included
    std::vector<stream_entry> records;
};

// Decodes the frame and checks the record stream: every name as packing checks it, at
// least one file record, an end record, nothing after it. Throws std::runtime_error with
// the reason; a visitor has then seen the records before the problem.
attached_contents read_attached_records(byte_source &file, record_visitor *visitor = nullptr);
attached_contents read_attached_records(const std::vector<unsigned char> &file,
                                        record_visitor *visitor = nullptr);

}  // namespace morvex
