// The reference model of the record stream and of what unpacking leaves on disk.
#include "record_model.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>

#include <zstd.h>

#include "harness.hpp"

extern "C" {
#include "driver/run_state.h"
#include "format/attached_format.h"
#include "payload/unpack.h"
}

// Works out in memory how a run over given attached data ends and what it writes, then checks a
// real directory tree against that. predict walks the records in stream order, pulling the bytes
// after the header through one reference_reader, and notes each file as it goes, so an early
// ending keeps the writes made before it. compare_with_model takes that prediction and looks only
// at the disk.
const char *name_of(ending e)
{
    switch (e) {
    case ending::unpacked: return "unpacked";
    case ending::header: return "header";
    case ending::decode: return "decode";
    case ending::open_failure: return "open";
    case ending::aborted: return "abort";
    }
    return "?";
}

namespace {

// The documented reader: one window, lazy decoding, exact counts.
class reference_reader {
public:
    // The input starts after the header, so attached must hold at least ATTACHED_HEADER_SIZE bytes
    // or the subtraction wraps around; predict checks that first. The data is pointed to and must
    // outlive the reader.
    explicit reference_reader(const bytes &attached)
        : decoder_(ZSTD_createDCtx()),
          input_{attached.data() + ATTACHED_HEADER_SIZE, attached.size() - ATTACHED_HEADER_SIZE, 0}, window_(131072)
    {
    }
    ~reference_reader() { ZSTD_freeDCtx(decoder_); }

    bool read(unsigned char *destination, std::size_t count)
    {
        // After a call that fills the window the decoder may still hold output although the input
        // is used up, so one more call is made. A read that starts with an empty window and no
        // input left fails at once, even if the window was full before.
        bool window_full = false;
        while (count > 0) {
            if (position_ < fill_) {
                std::size_t n = std::min(count, fill_ - position_);
                std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(position_), n, destination);
                destination += n;
                position_ += n;
                count -= n;
            } else if (input_.pos < input_.size || window_full) {
                ZSTD_outBuffer output = {window_.data(), window_.size(), 0};
                std::size_t result = ZSTD_decompressStream(decoder_, &output, &input_);
                if (ZSTD_isError(result))
                    return false;
                frame_complete_ = result == 0;
                window_full = output.pos == window_.size();
                fill_ = output.pos;
                position_ = 0;
            } else {
                return false;
            }
        }
        return true;
    }

    // The rest of the frame decoded to its end: nothing more in it, not cut short, and its
    // checksum (if it has one) right; after it exactly the zero fill, up to a multiple of
    // the trailer's size, and the trailer giving its own offset.
    bool finish()
    {
        if (position_ < fill_)
            return false;
        // The window is offered only to detect surplus: a single decoded byte makes output.pos
        // nonzero and fails the frame. The calls may still have to consume closing bytes such as a
        // checksum.
        while (!frame_complete_) {
            ZSTD_outBuffer output = {window_.data(), window_.size(), 0};
            std::size_t result = ZSTD_decompressStream(decoder_, &output, &input_);
            if (ZSTD_isError(result) || output.pos != 0)
                return false;
            frame_complete_ = result == 0;
            if (!frame_complete_ && input_.pos == input_.size)
                return false;
        }
        const auto *rest = static_cast<const unsigned char *>(input_.src) + input_.pos;
        std::size_t left = input_.size - input_.pos;
        std::size_t offset = ATTACHED_HEADER_SIZE + input_.pos;
        // The outer remainder gives 0 when offset is already aligned. With an 8-byte trailer,
        // offset 21 gives (8 - 5) % 8 = 3 fill bytes and a trailer at 24; offset 24 gives no fill.
        std::size_t fill = (ATTACHED_TRAILER_SIZE - offset % ATTACHED_TRAILER_SIZE) % ATTACHED_TRAILER_SIZE;
        if (left != fill + ATTACHED_TRAILER_SIZE || std::any_of(rest, rest + fill, [](unsigned char b) { return b != 0; }))
            return false;
        std::uint64_t trailer = 0;
        for (std::size_t i = ATTACHED_TRAILER_SIZE; i-- > 0;)
            trailer = trailer << 8 | rest[fill + i];
        return trailer == offset + fill;
    }

private:
    ZSTD_DCtx *decoder_;
    ZSTD_inBuffer input_;
    bytes window_;
    std::size_t fill_ = 0, position_ = 0;
    bool frame_complete_ = false;
};

}  // namespace

prediction predict(const bytes &attached, std::size_t target_length)
{
    prediction p;
    if (attached.size() < ATTACHED_HEADER_SIZE || std::memcmp(attached.data(), ATTACHED_HEADER, ATTACHED_HEADER_SIZE) != 0) {
        p.end = ending::header;
        return p;
    }
    reference_reader reader(attached);
    for (;;) {
        std::u16string name;
        for (;;) {
            unsigned char unit[2];
            if (!reader.read(unit, 2)) {
                p.end = ending::decode;
                return p;
            }
            // If RECORD_NAME_MAX_UNITS were 3, a fourth unit would still be stored, and the fifth
            // would abort even if it were 0. The unit is read before this check, so a stream cut
            // here ends as decode.
            if (name.size() > RECORD_NAME_MAX_UNITS) {
                p.end = ending::aborted;  // no room for this unit, terminator or not
                return p;
            }
            char16_t u = static_cast<char16_t>(unit[0] | unit[1] << 8);
            if (u == 0)
                break;
            name.push_back(u);
        }
        if (name.empty()) {
            // A stream that ends before any file record is damaged attached data, and so is
            // a frame that does not end right after the end record.
            p.end = !p.writes.empty() && reader.finish() ? ending::unpacked : ending::decode;
            return p;
        }
        // Counts the target, a separator and the name, and keeps a unit for the terminator: with a
        // capacity of 100 and a target of 50, a name of 48 units passes (99) and one of 49 aborts.
        // The size is not read yet, so a stream cut there still aborts.
        if (target_length + 1 + name.size() >= RECORD_PATH_CAPACITY) {
            p.end = ending::aborted;
            return p;
        }
        unsigned char size_bytes[RECORD_SIZE_BYTES];
        if (!reader.read(size_bytes, sizeof size_bytes)) {
            p.end = ending::decode;
            return p;
        }
        unsigned long long remaining = 0;
        for (int i = RECORD_SIZE_BYTES - 1; i >= 0; i--)
            remaining = remaining << 8 | size_bytes[i];
        // Recorded before any data is read, so a record of size 0, or one whose first chunk fails,
        // still counts as an empty file.
        p.writes.push_back({name, {}});
        unsigned char chunk[UNPACK_CHUNK_SIZE];
        while (remaining > 0) {
            std::size_t n = remaining < UNPACK_CHUNK_SIZE ? static_cast<std::size_t>(remaining) : UNPACK_CHUNK_SIZE;
            // A failed read drops the whole chunk, even bytes already copied into it; chunks
            // appended earlier stay.
            if (!reader.read(chunk, n)) {
                p.end = ending::decode;
                return p;
            }
            p.writes.back().data.insert(p.writes.back().data.end(), chunk, chunk + n);
            remaining -= n;
        }
    }
}

std::wstring wide(const std::u16string &s)
{
    return std::wstring(s.begin(), s.end());
}

std::string compare_with_model(const prediction &p, std::size_t writes, const std::wstring &target,
                               bool more_directories)
{
    std::map<std::wstring, const bytes *> last;
    for (std::size_t i = 0; i < writes && i < p.writes.size(); i++)
        last[wide(p.writes[i].name)] = &p.writes[i].data;
    std::set<std::wstring> expected;
    for (const auto &[name, data] : last) {
        expected.insert(name);
        for (std::size_t cut = name.find(L'\\'); cut != std::wstring::npos; cut = name.find(L'\\', cut + 1))
            expected.insert(name.substr(0, cut) + L"\\");
        if (read_file(target + L"\\" + name) != *data)
            return "contents of " + utf8(name) + " differ from the model";
    }
    for (const std::wstring &entry : list_tree(target))
        if (!expected.count(entry) && !(more_directories && entry.back() == L'\\'))
            return "the target directory holds " + utf8(entry) + ", which the model does not write";
    for (const std::wstring &entry : expected)
        if (GetFileAttributesW((target + L"\\" + entry).c_str()) == INVALID_FILE_ATTRIBUTES)
            return "the target directory lacks " + utf8(entry);
    return "";
}
