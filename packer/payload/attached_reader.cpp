// Attached data read back: locating it by its own structure, decoding it under the
// launcher's limits, and parsing the record stream one byte at a time.
#include "payload/attached_reader.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <zstd.h>

#include "payload/record_names.hpp"
#include "payload/records.hpp"
#include "pe/pe_image.hpp"
#include "support/alignment.hpp"
#include "support/byte_order.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

// A zstd frame's magic number, as its first four bytes (RFC 8878, 3.1.1).
static const unsigned char frame_magic[] = {0x28, 0xB5, 0x2F, 0xFD};

// Attached data at the start of the available bytes, which lie at `at` in the file, if
// the frame parses and the zero fill and the trailer after it are as the writer puts them.
static bool attached_at(const unsigned char *start, std::size_t available, std::uint64_t at,
                        attached_location &found)
{
    if (available < ATTACHED_HEADER_SIZE + sizeof frame_magic ||
        std::memcmp(start, ATTACHED_HEADER, ATTACHED_HEADER_SIZE) != 0 ||
        std::memcmp(start + ATTACHED_HEADER_SIZE, frame_magic, sizeof frame_magic) != 0)
        return false;
    std::size_t frame = ZSTD_findFrameCompressedSize(start + ATTACHED_HEADER_SIZE,
                                                     available - ATTACHED_HEADER_SIZE);
    if (ZSTD_isError(frame))
        return false;
    std::size_t before_fill = ATTACHED_HEADER_SIZE + frame;
    std::size_t trailer = static_cast<std::size_t>(align_up(before_fill, ATTACHED_TRAILER_SIZE));
    if (trailer + ATTACHED_TRAILER_SIZE > available)
        return false;
    for (std::size_t i = before_fill; i < trailer; i++)
        if (start[i] != 0)
            return false;
    if (load_le(start + trailer, ATTACHED_TRAILER_SIZE) != trailer)
        return false;
    found = {at, trailer + ATTACHED_TRAILER_SIZE, frame};
    return true;
}

static const unsigned char signature[] = {'Q', 'O', 'Z', 0x28, 0xB5, 0x2F, 0xFD};
static_assert(sizeof ATTACHED_HEADER - 1 + sizeof frame_magic == sizeof signature,
              "the signature is the header followed by the frame magic");

// The first attached data in the size bytes at data, which lie at `at` in the file; what
// a frame holds comes after its header, so attached data nested inside another's stored
// blocks is never the first.
static bool find_in(const unsigned char *data, std::size_t size, std::uint64_t at, attached_location &found)
{
    const unsigned char *to = data + size;
    for (const unsigned char *hit = std::search(data, to, std::begin(signature), std::end(signature)); hit != to;
         hit = std::search(hit + 1, to, std::begin(signature), std::end(signature)))
        if (attached_at(hit, static_cast<std::size_t>(to - hit), at + static_cast<std::uint64_t>(hit - data),
                        found))
            return true;
    return false;
}

attached_location locate_attached(byte_source &file)
{
    attached_location found;
    if (!starts_as_pe_image(file)) {
        // The whole file must be attached data. Its signature comes first, so that any
        // other file, however large, is refused without being read.
        if (file.size() >= sizeof signature &&
            std::memcmp(file.bytes(0, sizeof signature), signature, sizeof signature) == 0 &&
            attached_at(file.bytes(0, static_cast<std::size_t>(file.size())), static_cast<std::size_t>(file.size()),
                        0, found) &&
            found.size == file.size())
            return found;
        throw std::runtime_error("neither a packed executable nor attached data");
    }
    pe_image image = parse_pe_image(file);
    std::vector<pe_section> sections = image.sections;
    std::sort(sections.begin(), sections.end(),
              [](const pe_section &a, const pe_section &b) { return a.raw_offset < b.raw_offset; });
    for (const pe_section &s : sections) {
        std::uint64_t begin = std::min<std::uint64_t>(s.raw_offset, file.size());
        std::uint64_t end = std::min<std::uint64_t>(begin + s.raw_size, file.size());
        if (end > begin && find_in(file.bytes(begin, static_cast<std::size_t>(end - begin)),
                                   static_cast<std::size_t>(end - begin), begin, found))
            return found;
    }
    throw std::runtime_error("holds no attached data (not a packed executable)");
}

attached_location locate_attached(const std::vector<unsigned char> &file)
{
    memory_bytes source(file);
    return locate_attached(source);
}

// The window a frame header announces (RFC 8878, 3.1.1.1): from the window descriptor,
// or, for a single-segment frame, the content size. The frame is known to parse.
static std::uint64_t frame_window_size(const unsigned char *frame, std::size_t size)
{
    const std::size_t descriptor_at = sizeof frame_magic;
    if (size <= descriptor_at + 1)
        throw std::runtime_error("the attached data's frame header is damaged");
    unsigned descriptor = frame[descriptor_at];
    bool single_segment = (descriptor >> 5 & 1) != 0;
    if (!single_segment) {
        unsigned window = frame[descriptor_at + 1];
        std::uint64_t base = std::uint64_t{1} << (10 + (window >> 3));
        return base + base / 8 * (window & 7);
    }
    static const int dictionary_id_bytes[] = {0, 1, 2, 4};
    static const int content_size_bytes[] = {1, 2, 4, 8};
    std::size_t at = descriptor_at + 1 + dictionary_id_bytes[descriptor & 3];
    int bytes = content_size_bytes[descriptor >> 6];
    if (size < at + bytes)
        throw std::runtime_error("the attached data's frame header is damaged");
    std::uint64_t content = load_le(frame + at, bytes);
    return bytes == 2 ? content + 256 : content;
}

namespace {

// The record stream as a state machine fed with decoded bytes in pieces of any size.
class stream_parser {
  public:
    stream_parser(attached_contents &contents, record_visitor *visitor)
        : contents_(contents), visitor_(visitor)
    {
    }

    void feed(const unsigned char *data, std::size_t size)
    {
        contents_.stream_size += size;
        while (size > 0) {
            std::size_t used = step(data, size);
            data += used;
            size -= used;
        }
    }

    void finish() const
    {
        if (state_ == state::done)
            return;
        if (state_ == state::name && name_.empty() && have_ == 0)
            throw std::runtime_error("the record stream has no end record");
        throw std::runtime_error("the record stream ends inside " + current());
    }

  private:
    enum class state { name, size, data, done };

    // The record being read, for messages: its number, and its name once known.
    std::string current() const
    {
        std::size_t done = contents_.records.size();
        if (state_ == state::data)
            return "record " + std::to_string(done) + " (\"" +
                   printable_name(contents_.records.back().name) + "\")";
        std::string what = "record " + std::to_string(done + 1);
        return state_ == state::size ? what + " (\"" + printable_name(name_) + "\")" : what;
    }

    // Consumes what the current state can take from the front of data; returns how much.
    std::size_t step(const unsigned char *data, std::size_t size)
    {
        switch (state_) {
        case state::name:
            pending_[have_++] = data[0];
            if (have_ == record_name_unit_bytes)
                name_unit(static_cast<char16_t>(load_le16(pending_)));
            return 1;
        case state::size:
            pending_[have_++] = data[0];
            if (have_ == RECORD_SIZE_BYTES)
                begin_record(load_le(pending_, RECORD_SIZE_BYTES));
            return 1;
        case state::data: {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, remaining_));
            if (visitor_ != nullptr)
                visitor_->record_data(data, take);
            remaining_ -= take;
            if (remaining_ == 0)
                state_ = state::name;
            return take;
        }
        case state::done:
            break;
        }
        throw std::runtime_error("the record stream goes on after its end record");
    }

    void name_unit(char16_t unit)
    {
        have_ = 0;
        if (unit != 0) {
            if (name_.size() == RECORD_NAME_MAX_UNITS)
                throw std::runtime_error(current() + ": its name is longer than " +
                                         std::to_string(RECORD_NAME_MAX_UNITS) + " UTF-16 units");
            name_.push_back(unit);
            return;
        }
        if (name_.empty()) {
            if (contents_.records.empty())
                throw std::runtime_error("the record stream holds no file record");
            state_ = state::done;
            return;
        }
        std::string label = "record " + std::to_string(contents_.records.size() + 1);
        std::string problem = record_name_problem(name_);
        if (problem.empty())
            problem = registry_.add(name_, label);
        if (!problem.empty())
            throw std::runtime_error(label + " (\"" + printable_name(name_) + "\"): " + problem);
        state_ = state::size;
    }

    void begin_record(std::uint64_t size)
    {
        have_ = 0;
        contents_.records.push_back({std::move(name_), size});
        name_.clear();
        if (visitor_ != nullptr)
            visitor_->record_begin(contents_.records.back());
        remaining_ = size;
        state_ = size == 0 ? state::name : state::data;
    }

    attached_contents &contents_;
    record_visitor *visitor_;
    name_registry registry_;
    state state_ = state::name;
    std::u16string name_;
    unsigned char pending_[RECORD_SIZE_BYTES] = {};
    std::size_t have_ = 0;
    std::uint64_t remaining_ = 0;
};

}  // namespace

// Records the window the launcher will allocate, and refuses one it cannot; and whether
// the frame carries a checksum (the frame header descriptor's bit 2, RFC 8878 3.1.1.1.1).
static void take_window(attached_contents &contents, const unsigned char *frame, std::size_t size)
{
    constexpr unsigned content_checksum_flag = 0x04;
    contents.checksum = size > sizeof frame_magic && (frame[sizeof frame_magic] & content_checksum_flag) != 0;
    contents.window_size = frame_window_size(frame, size);
    for (int log = 10; log <= 63 && contents.window_log == 0; log++)
        if (contents.window_size == std::uint64_t{1} << log)
            contents.window_log = log;
    if (contents.window_size > std::uint64_t{1} << ATTACHED_WINDOW_LOG_MAX)
        throw std::runtime_error("the attached data's frame needs a window of " +
                                 std::to_string(contents.window_size) + " bytes, more than the 2^" +
                                 std::to_string(ATTACHED_WINDOW_LOG_MAX) + " the launcher decodes");
}

// Decodes one whole frame under the launcher's window limit into the parser.
static void decode_frame(const unsigned char *frame, std::size_t size, stream_parser &parser)
{
    std::unique_ptr<ZSTD_DCtx, std::size_t (*)(ZSTD_DCtx *)> decoder(ZSTD_createDCtx(), &ZSTD_freeDCtx);
    if (!decoder)
        throw std::runtime_error("out of memory for the decoder");
    ZSTD_DCtx_setParameter(decoder.get(), ZSTD_d_windowLogMax, ATTACHED_WINDOW_LOG_MAX);
    std::vector<unsigned char> window(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input = {frame, size, 0};
    for (std::size_t result = 1; result != 0;) {
        ZSTD_outBuffer output = {window.data(), window.size(), 0};
        result = ZSTD_decompressStream(decoder.get(), &output, &input);
        if (ZSTD_isError(result))
            throw std::runtime_error(std::string("the attached data's frame is damaged (") +
                                     ZSTD_getErrorName(result) + ")");
        if (output.pos == 0 && input.pos == input.size && result != 0)
            throw std::runtime_error("the attached data's frame ends early");
        parser.feed(window.data(), output.pos);
    }
    parser.finish();
}

attached_contents read_attached_records(byte_source &file, record_visitor *visitor)
{
    attached_contents contents;
    contents.location = locate_attached(file);
    const unsigned char *frame =
        file.bytes(contents.location.offset + ATTACHED_HEADER_SIZE, contents.location.frame_size);
    take_window(contents, frame, contents.location.frame_size);
    stream_parser parser(contents, visitor);
    decode_frame(frame, contents.location.frame_size, parser);
    return contents;
}

attached_contents read_attached_records(const std::vector<unsigned char> &file, record_visitor *visitor)
{
    memory_bytes source(file);
    return read_attached_records(source, visitor);
}

}  // namespace morvex
