// Packing requests for tests: the built sample's entry library and the build's own kit,
// at a level that keeps tests quick.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/pack.hpp"
#include "payload/attached_writer.hpp"
#include "support/byte_order.hpp"

inline morvex::pack_request sample_request(const std::filesystem::path &output,
                                           const std::vector<std::filesystem::path> &paths = {})
{
    morvex::pack_request request;
    request.output = output;
    request.entry = MORVEX_SAMPLE_DLL;
    request.paths = paths;
    request.kit_dir = MORVEX_KIT_DIR;
    request.compress.level = 3;
    return request;
}

// Attached data around any record stream, well formed or not, as the writer frames it.
inline std::vector<unsigned char> attached_of(const std::string &stream, int window_log = 0)
{
    morvex::compress_options options;
    options.level = 1;
    options.window_log = window_log;
    morvex::memory_sink sink;
    morvex::attached_writer writer(sink, stream.size(), options);
    writer.write(stream.data(), stream.size());
    writer.finish();
    return sink.bytes;
}

// A record stream built by hand: name, size and data per record, then the end record.
inline std::string record_stream(const std::vector<std::pair<std::u16string, std::string>> &records,
                                 bool end_record = true)
{
    std::string out;
    for (const auto &[name, data] : records) {
        for (char16_t unit : name + u'\0')
            morvex::append_le16(out, unit);
        morvex::append_le64(out, data.size());
        out += data;
    }
    if (end_record)
        out += std::string(2, '\0');
    return out;
}
