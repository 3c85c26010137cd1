// Record collection and the record stream layout.
#include "records.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

extern "C" {
#include "format/attached_format.h"
}

namespace fs = std::filesystem;

namespace morvex {

std::u16string utf8_to_utf16(const std::string &text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0 || text.size() - i <= static_cast<std::size_t>(extra))
            throw std::runtime_error("not valid UTF-8");
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80)
                throw std::runtime_error("not valid UTF-8");
            cp = cp << 6 | (cc & 0x3F);
        }
        static const char32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            throw std::runtime_error("not valid UTF-8");
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += extra + 1;
    }
    return out;
}

std::string utf16_to_utf8(const std::u16string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); i++) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

static std::runtime_error input_error(const fs::path &path, const std::string &reason)
{
    return std::runtime_error(path.string() + ": " + reason);
}

static record make_record(const fs::path &source, const std::string &name_utf8)
{
    record r;
    r.source = source;
    try {
        r.name = utf8_to_utf16(name_utf8);
    } catch (const std::runtime_error &) {
        throw input_error(source, "file name is not valid UTF-8");
    }
    if (r.name.size() > RECORD_NAME_MAX_UNITS)
        throw input_error(source, "name is longer than " + std::to_string(RECORD_NAME_MAX_UNITS) +
                                      " UTF-16 units");
    std::error_code error;
    r.size = fs::file_size(source, error);
    if (error)
        throw input_error(source, error.message());
    return r;
}

static void collect_tree(const fs::path &directory, const std::string &prefix,
                         std::vector<record> &out)
{
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
        entries.push_back(*it);
    if (error)
        throw input_error(directory, error.message());
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry &a, const fs::directory_entry &b) {
                  return a.path().filename().native() < b.path().filename().native();
              });
    for (const fs::directory_entry &entry : entries) {
        std::string name = prefix + "\\" + entry.path().filename().string();
        if (entry.is_directory())
            collect_tree(entry.path(), name, out);
        else if (entry.is_regular_file())
            out.push_back(make_record(entry.path(), name));
        else
            throw input_error(entry.path(), "neither a regular file nor a directory");
    }
}

std::vector<record> collect_records(const fs::path &entry, const std::vector<fs::path> &paths)
{
    std::vector<record> out;
    if (!fs::is_regular_file(entry))
        throw input_error(entry, "the entry library must be a regular file");
    out.push_back(make_record(entry, entry.filename().string()));
    for (const fs::path &path : paths) {
        fs::path clean = path.lexically_normal();
        if (clean.has_filename() == false)
            clean = clean.parent_path();
        std::error_code error;
        fs::file_status status = fs::status(clean, error);
        if (error)
            throw input_error(path, error.message());
        if (fs::is_directory(status))
            collect_tree(clean, clean.filename().string(), out);
        else if (fs::is_regular_file(status))
            out.push_back(make_record(clean, clean.filename().string()));
        else
            throw input_error(path, "neither a regular file nor a directory");
    }
    return out;
}

std::vector<unsigned char> encode_record_name(const std::u16string &name)
{
    std::vector<unsigned char> out;
    out.reserve(2 * name.size() + 2);
    for (char16_t unit : name) {
        out.push_back(static_cast<unsigned char>(unit & 0xFF));
        out.push_back(static_cast<unsigned char>(unit >> 8));
    }
    out.push_back(0);
    out.push_back(0);
    return out;
}

std::uint64_t record_stream_size(const std::vector<record> &records)
{
    std::uint64_t total = 2;  // end record
    for (const record &r : records)
        total += 2 * r.name.size() + 2 + RECORD_SIZE_BYTES + r.size;
    return total;
}

void write_record_stream(attached_writer &writer, const std::vector<record> &records)
{
    std::vector<unsigned char> chunk(1 << 20);
    for (const record &r : records) {
        std::vector<unsigned char> head = encode_record_name(r.name);
        for (int i = 0; i < RECORD_SIZE_BYTES; i++)
            head.push_back(static_cast<unsigned char>(r.size >> (8 * i)));
        writer.write(head.data(), head.size());

        std::unique_ptr<std::FILE, int (*)(std::FILE *)> file(std::fopen(r.source.c_str(), "rb"),
                                                              &std::fclose);
        if (!file)
            throw input_error(r.source, "cannot be read");
        std::uint64_t remaining = r.size;
        while (remaining > 0) {
            std::size_t want = remaining < chunk.size() ? static_cast<std::size_t>(remaining) : chunk.size();
            std::size_t got = std::fread(chunk.data(), 1, want, file.get());
            if (got != want)
                throw input_error(r.source, std::ferror(file.get()) ? "read failed"
                                                                    : "file shrank while packing");
            writer.write(chunk.data(), got);
            remaining -= got;
        }
        if (std::fgetc(file.get()) != EOF)
            throw input_error(r.source, "file grew while packing");
    }
    static const unsigned char end_record[2] = {0, 0};
    writer.write(end_record, sizeof end_record);
}

}  // namespace morvex
