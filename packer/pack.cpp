// Packing: refuse what cannot work, then collect, compress, link and publish.
#include "pack.hpp"

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

#include "entry_library.hpp"
#include "image.hpp"
#include "names.hpp"
#include "output_overlap.hpp"
#include "pe_image.hpp"
#include "run_directory.hpp"
#include "utf.hpp"

namespace fs = std::filesystem;

namespace morvex {

pack_summary write_attached_file(const fs::path &file, const std::vector<record> &records,
                                 const compress_options &options, const progress_callback &progress,
                                 const fs::path &output)
{
    const fs::path &shown = output.empty() ? file : output;
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> out(create_scratch_file(file, shown), &std::fclose);
    pack_summary summary;
    attached_writer writer(out.get(), shown.string(), record_stream_size(records), options);
    writer.progress = progress;
    write_record_stream(writer, records);
    summary.attached_bytes = writer.finish();
    summary.stream_bytes = writer.stream_bytes;
    summary.window_log = writer.window_log;
    summary.records = records.size();
    for (const record &r : records)
        summary.input_bytes += r.size;
    if (std::fflush(out.get()) != 0)
        throw std::runtime_error(cannot_write(shown, errno));
    return summary;
}

static std::u16string checked_target_spec(const std::optional<std::string> &given)
{
    if (!given)
        return default_target_spec();
    std::u16string spec;
    try {
        spec = utf8_to_utf16(*given);
    } catch (const std::runtime_error &) {
        throw std::runtime_error("target spec \"" + printable_text(*given) + "\": it is not valid UTF-8");
    }
    std::string problem = target_spec_problem(spec);
    if (!problem.empty())
        throw std::runtime_error("target spec \"" + printable_name(spec) + "\": " + problem);
    return spec;
}

static std::vector<unsigned char> checked_icon(const fs::path &icon)
{
    if (fs::is_directory(icon))
        throw std::runtime_error(icon.string() + ": is a directory, not an icon");
    std::vector<unsigned char> bytes = read_whole_file(icon.string());
    std::string problem = icon_problem(bytes);
    if (!problem.empty())
        throw std::runtime_error(icon.string() + ": " + problem);
    return bytes;
}

static image_options image_options_for(const pack_request &request)
{
    image_options image;
    image.output = request.output;
    image.kit_dir = request.kit_dir.empty() ? default_kit_dir() : request.kit_dir;
    image.manifest_name = request.manifest_name.empty() ? default_manifest_name(request.output)
                                                        : request.manifest_name;
    std::string problem = manifest_name_problem(image.manifest_name);
    if (!problem.empty())
        throw std::runtime_error("manifest name \"" + image.manifest_name + "\": " + problem);
    image.console = request.console;
    image.target_spec = checked_target_spec(request.target_spec);
    if (!request.icon.empty())
        image.icon = checked_icon(request.icon);
    if (!request.version.empty())
        image.version = check_version_request(request.version);
    check_kit(image.kit_dir);
    return image;
}

static void check_outputs(const pack_request &request)
{
    if (request.output.empty() && request.attached_output.empty())
        throw std::runtime_error("nothing to write: no executable and no attached data file");
    if (!request.attached_data.empty() && !request.attached_output.empty())
        throw std::runtime_error("attached data given verbatim cannot also be written out");
    if (request.output.empty() && (request.console || request.target_spec || !request.icon.empty() ||
                                   !request.version.empty() || !request.manifest_name.empty()))
        throw std::runtime_error("settings of the executable given, but no executable to write");
    for (const fs::path *output : {&request.output, &request.attached_output})
        if (!output->empty() && fs::is_directory(*output))
            throw std::runtime_error(output->string() + ": is a directory");
}

// Once the inputs are known down to the last walked file: no output may be one of them,
// lie among them or be the other output.
static void check_outputs_apart_from_inputs(const pack_request &request, const std::vector<record> &records)
{
    std::vector<named_output> outputs;
    if (!request.output.empty())
        outputs.push_back({request.output, "the executable"});
    if (!request.attached_output.empty())
        outputs.push_back({request.attached_output, "the attached data file"});
    std::vector<fs::path> inputs;
    if (request.attached_data.empty()) {
        inputs.push_back(request.entry);
        inputs.insert(inputs.end(), request.paths.begin(), request.paths.end());
    } else {
        inputs.push_back(request.attached_data);
    }
    if (!request.icon.empty())
        inputs.push_back(request.icon);
    std::string problem = output_overlap_problem(outputs, inputs, records);
    if (!problem.empty())
        throw usage_error(problem);
}

pack_summary pack(const pack_request &request)
{
    // 1. Everything that can be refused is refused before anything is written.
    check_outputs(request);
    std::optional<image_options> image;
    if (!request.output.empty())
        image = image_options_for(request);
    std::vector<record> records;
    if (request.attached_data.empty())
        records = collect_records(request.entry, request.paths);
    else if (!fs::is_regular_file(request.attached_data))
        throw std::runtime_error(request.attached_data.string() + ": not a readable file");
    check_outputs_apart_from_inputs(request, records);
    std::vector<missing_dependency> missing;
    if (!records.empty()) {
        check_entry_library(records.front().source);
        missing = missing_dependencies(records);
    }

    // 2. Each output is made in a scratch directory beside it. The link needs only room
    // for the attached data, so it runs while the files are being compressed.
    pack_summary summary;
    std::optional<scratch_directory> attached_scratch;
    std::optional<scratch_directory> image_scratch;
    if (image)
        image_scratch.emplace(request.output);
    std::future<fs::path> early_link;
    fs::path attached = request.attached_data;
    if (request.attached_data.empty()) {
        // Kept beside the file it becomes, or else beside the executable that embeds it.
        const fs::path &attached_for = request.attached_output.empty() ? request.output : request.attached_output;
        attached_scratch.emplace(attached_for);
        attached = attached_scratch->path / "attached.bin";
        // Beyond this the room would make an image too large to load; such a payload is
        // linked once its size is known.
        const std::uint64_t early_room_most = std::uint64_t{1} << 30;
        std::uint64_t room = attached_size_bound(record_stream_size(records));
        if (image && room != 0 && room <= early_room_most)
            early_link = std::async(std::launch::async, [&, room] {
                return link_launcher(room, image_scratch->path, *image);
            });
        summary = write_attached_file(attached, records, request.compress, request.progress, attached_for);
    } else {
        summary.attached_bytes = fs::file_size(request.attached_data);
    }
    fs::path linked;
    if (early_link.valid())
        linked = finish_image(early_link.get(), attached, image_scratch->path, *image);
    if (image && linked.empty())
        linked = link_image(attached, image_scratch->path, *image);

    summary.missing = std::move(missing);

    // 3. Published last, the executable after its attached data, which goes again if the
    // executable cannot follow.
    if (!request.attached_output.empty())
        publish(attached, request.attached_output);
    if (image) {
        try {
            publish(linked, request.output);
        } catch (const std::runtime_error &) {
            if (!request.attached_output.empty())
                fs::remove(request.attached_output);
            throw;
        }
    }
    return summary;
}

}  // namespace morvex
