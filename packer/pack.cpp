// Packing: collect the records, write their attached data, link the executable.
#include "pack.hpp"

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "image.hpp"

namespace fs = std::filesystem;

namespace morvex {

pack_summary write_attached_file(const fs::path &file, const std::vector<record> &records,
                                 const compress_options &options)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(std::fopen(file.c_str(), "wb"), &std::fclose);
    if (!out)
        throw std::runtime_error(file.string() + ": cannot be created");
    pack_summary summary;
    attached_writer writer(out.get(), file.string(), record_stream_size(records), options);
    write_record_stream(writer, records);
    summary.attached_bytes = writer.finish();
    summary.window_log = writer.window_log;
    summary.records = records.size();
    for (const record &r : records)
        summary.input_bytes += r.size;
    if (std::fflush(out.get()) != 0)
        throw std::runtime_error(file.string() + ": write failed");
    return summary;
}

pack_summary pack(const pack_request &request)
{
    image_options image;
    image.kit_dir = request.kit_dir.empty() ? default_kit_dir() : request.kit_dir;
    image.manifest_name = request.manifest_name.empty() ? request.output.stem().string()
                                                        : request.manifest_name;
    if (!request.attached_data.empty()) {
        pack_summary summary;
        summary.attached_bytes = fs::file_size(request.attached_data);
        link_image(request.attached_data, request.output, image);
        return summary;
    }
    std::vector<record> records = collect_records(request.entry, request.paths);
    scratch_directory scratch(request.output);
    fs::path attached = scratch.path / "attached.bin";
    pack_summary summary = write_attached_file(attached, records, request.compress);
    link_image(attached, request.output, image);
    return summary;
}

}  // namespace morvex
