// Packing: refuse what cannot work, then collect, compress, write the image and publish.
#include "commands/pack.hpp"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "application/entry_library.hpp"
#include "application/run_exe.hpp"
#include "commands/output_overlap.hpp"
#include "commands/pack_options.hpp"
#include "host/file_system.hpp"
#include "host/input_file.hpp"
#include "host/output_file.hpp"
#include "image/icon_resource.hpp"
#include "image/splash_resource.hpp"
#include "image/image_settings.hpp"
#include "image/kit.hpp"
#include "image/manifest_resource.hpp"
#include "image/version_resource.hpp"
#include "payload/record_names.hpp"
#include "payload/target_directory_rules.hpp"
#include "pe/pe_format.hpp"
#include "support/utf.hpp"

namespace fs = std::filesystem;

namespace morvex {

// Compresses the records into out.
static pack_summary write_attached(byte_sink &out, const std::vector<record> &records,
                                   const compress_options &options, const progress_callback &progress)
{
    pack_summary summary;
    attached_writer writer(out, record_stream_size(records), options);
    writer.progress = progress;
    write_record_stream(writer, records);
    summary.attached_bytes = writer.finish();
    summary.stream_bytes = writer.stream_bytes;
    summary.window_log = writer.window_log;
    summary.records = records.size();
    for (const record &r : records)
        summary.input_bytes += r.size;
    return summary;
}

pack_summary write_attached_file(const fs::path &file, const std::vector<record> &records,
                                 const compress_options &options, const progress_callback &progress)
{
    output_file out(file, file_kind::data);
    pack_summary summary = write_attached(out, records, options, progress);
    out.publish();
    return summary;
}

// Copies size bytes into out, read by position with read_at.
template <typename Source>
static void copy_bytes(Source &&read_at, std::uint64_t size, byte_sink &out)
{
    std::vector<unsigned char> buffer(std::size_t{1} << 20);
    for (std::uint64_t done = 0; done < size;) {
        auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
        read_at(done, buffer.data(), piece);
        out.write(buffer.data(), piece);
        done += piece;
    }
}

// A spec given as UTF-8, as what the message calls it, once it passes its rules.
static std::u16string checked_spec(const std::string &given, const std::string &what,
                                   std::string (*problem_of)(std::u16string_view))
{
    std::u16string spec;
    try {
        spec = utf8_to_utf16(given);
    } catch (const std::runtime_error &) {
        throw usage_error(what + " \"" + printable_text(given) + "\": it is not valid UTF-8");
    }
    std::string problem = problem_of(spec);
    if (!problem.empty())
        throw usage_error(what + " \"" + printable_name(spec) + "\": " + problem);
    return spec;
}

// The payload's spec field: where each run unpacks, or where a cached image's cache lives.
static std::u16string checked_payload_spec(const pack_request &request, const std::string &manifest_name)
{
    if (!request.cached)
        return request.target_spec ? checked_spec(*request.target_spec, "target spec", target_spec_problem)
                                   : default_target_spec();
    if (request.cache_location) {
        std::u16string location = checked_spec(*request.cache_location, "cache location", cache_location_problem);
        std::string shared = shared_cache_location_problem(location);
        if (!shared.empty())
            throw usage_error("cache location \"" + printable_name(location) + "\": " + shared);
        return location;
    }
    std::u16string location = default_cache_location(manifest_name);
    std::string problem = cache_location_problem(location);
    if (!problem.empty())
        throw usage_error("cache location \"" + printable_name(location) + "\" (the default, from the " +
                                 "manifest name): " + problem + "; give another manifest name or a location");
    return location;
}

static bool names_directory(const fs::path &path)
{
    std::optional<file_status> status = status_of(path);
    return status && status->type == file_type::directory;
}

// An input file that must be of one kind (named by what, as in "an icon"), read whole and
// refused, naming the file, with what problem finds wrong in its bytes.
static std::vector<unsigned char> read_checked_input(const fs::path &file, const char *what,
                                                     std::string (*problem_of)(const std::vector<unsigned char> &))
{
    refuse_device(file);
    if (names_directory(file))
        throw path_error(file, std::string("is a directory, not ") + what);
    std::vector<unsigned char> bytes = read_whole_file(file);
    std::string problem = problem_of(bytes);
    if (!problem.empty())
        throw path_error(file, problem);
    return bytes;
}

static std::vector<unsigned char> checked_icon(const fs::path &icon)
{
    return read_checked_input(icon, "an icon", icon_problem);
}

static resource_entry checked_splash(const fs::path &splash)
{
    return splash_resource(read_checked_input(splash, "a picture", splash_problem), resource_language);
}

// The settings given win over what the executable run offers.
static image_options image_options_for(const pack_request &request, const executable_look *look)
{
    image_options image;
    image.manifest_name = request.manifest_name.empty() ? default_manifest_name(request.output)
                                                        : request.manifest_name;
    std::string problem = manifest_name_problem(image.manifest_name);
    if (!problem.empty())
        throw usage_error("manifest name \"" + image.manifest_name + "\": " + problem);
    image.console = request.console || (!request.gui && look && look->subsystem == pe::subsystem_console);
    image.utf8 = request.utf8;
    image.cached = request.cached;
    image.show_progress = !request.no_progress;
    image.spec = checked_payload_spec(request, image.manifest_name);
    if (!request.icon.empty())
        image.icon = icon_resources(checked_icon(request.icon), resource_language);
    else if (look)
        image.icon = look->icon;
    if (!request.splash.empty() && image.console)
        throw usage_error("--splash needs a GUI executable: a console one shows its progress as a line on the "
                          "console, not a window" +
                          std::string(request.console ? "" : " (give --gui to run the program as a GUI one)"));
    if (!request.splash.empty())
        image.splash = checked_splash(request.splash);
    if (!request.version.empty())
        image.version = version_resource_bytes(check_version_request(request.version));
    else if (look)
        image.version = look->version;
    return image;
}

static std::runtime_error too_large(const fs::path &what, std::uint64_t size, std::uint64_t largest)
{
    return path_error(what, "the attached data would be " + std::to_string(size) +
                              " bytes; an executable carries at most " + std::to_string(largest) +
                              " (its image stays below 2 GiB)");
}

// What the request asks must make sense, and no output may be a device or a directory.
static void check_outputs(const pack_request &request)
{
    std::string problem = pack_usage_problem(usage_of(request));
    if (!problem.empty())
        throw usage_error(problem);
    for (const fs::path *output : {&request.output, &request.attached_output}) {
        if (output->empty())
            continue;
        refuse_device(*output);
        if (names_directory(*output))
            throw std::runtime_error(output->u8string() + ": is a directory");
    }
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
        for (const fs::path *given : {&request.entry, &request.run})
            if (!given->empty())
                inputs.push_back(*given);
        inputs.insert(inputs.end(), request.paths.begin(), request.paths.end());
    } else {
        inputs.push_back(request.attached_data);
    }
    for (const fs::path *picture : {&request.icon, &request.splash})
        if (!picture->empty())
            inputs.push_back(*picture);
    std::string problem = output_overlap_problem(outputs, inputs, records);
    if (!problem.empty())
        throw usage_error(problem);
}

pack_summary pack(const pack_request &request)
{
    // 1. Everything that can be refused is refused before anything is written.
    check_outputs(request);
    std::optional<launcher_kit> kit;
    if (!request.output.empty() || !request.run.empty())
        kit = load_kit(request.kit_dir.empty() ? default_kit_dir() : request.kit_dir);
    std::vector<record> records;
    std::optional<input_file> verbatim;
    std::optional<run_target> run;
    if (!request.attached_data.empty()) {
        refuse_device(request.attached_data);
        verbatim.emplace(request.attached_data);
    } else if (!request.run.empty()) {
        refuse_device(request.run);
        records = collect_records(request.paths);
        run = find_run_target(request.run, records);
        records = run_exe_records(kit->run_exe_library, std::move(records), run->record);
    } else {
        records = collect_records(request.entry, request.paths);
    }
    std::optional<image_options> image;
    if (!request.output.empty())
        image = image_options_for(request, run ? &run->look : nullptr);
    check_outputs_apart_from_inputs(request, records);
    std::vector<missing_dependency> missing;
    if (run) {
        missing = missing_dependencies(records, run_exe_leading_records + run->record);
    } else if (!records.empty()) {
        check_entry_library(records.front().source);
        missing = missing_dependencies(records);
    }
    std::optional<packed_image_writer> writer;
    if (image) {
        std::uint64_t room = verbatim ? verbatim->size() : attached_size_bound(record_stream_size(records));
        writer.emplace(image_writer(*image, *kit, room == 0 || room >= page_alignment_from));
        if (verbatim && verbatim->size() > writer->largest_attached_data())
            throw too_large(request.attached_data, verbatim->size(), writer->largest_attached_data());
    }

    // 2. Each output is written out of sight beside its final name. The executable takes
    // the attached data as it is compressed, unless it is also written to a file of its own.
    pack_summary summary;
    std::optional<output_file> attached_out;
    if (!request.attached_output.empty()) {
        attached_out.emplace(request.attached_output, file_kind::data);
        summary = write_attached(*attached_out, records, request.compress,
                                 request.progress);
    }
    std::optional<output_file> executable;
    if (image) {
        executable.emplace(request.output, file_kind::executable);
        writer->write_head(*executable);
        if (verbatim) {
            copy_bytes([&](std::uint64_t at, void *into, std::size_t size) {
                try {
                    verbatim->read_at(at, into, size);
                } catch (const std::runtime_error &error) {
                    throw path_error(request.attached_data, error.what());
                }
            }, verbatim->size(), writer->payload());
            summary.attached_bytes = verbatim->size();
        } else if (attached_out) {
            copy_bytes([&](std::uint64_t at, void *into, std::size_t size) { attached_out->read_at(at, into, size); },
                       attached_out->size(), writer->payload());
        } else {
            summary = write_attached(writer->payload(), records, request.compress,
                                     request.progress);
        }
        if (summary.attached_bytes > writer->largest_attached_data())
            throw too_large(request.output, summary.attached_bytes, writer->largest_attached_data());
        writer->finish(*executable);
    }
    summary.missing = std::move(missing);
    if (run && image)
        summary.warnings = run->look.warnings;

    // 3. Published last, the executable after its attached data, which goes again if the
    // executable cannot follow.
    if (attached_out)
        attached_out->publish();
    if (executable) {
        try {
            executable->publish();
        } catch (const std::runtime_error &) {
            if (attached_out)
                remove_own(request.attached_output);
            throw;
        }
    }
    return summary;
}

}  // namespace morvex
