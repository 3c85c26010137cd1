// morvex-pack: the command line over the packer library.
#include <cstdio>
#include <exception>
#include <iostream>

#include <CLI/CLI.hpp>

#include "pack.hpp"

int main(int argc, char **argv)
{
    morvex::pack_request request;
    std::vector<std::string> inputs;

    CLI::App app{"morvex-pack: turns a Windows application into one self-unpacking .exe.\n\n"
                 "The first input is the entry library (a DLL exporting run_code); every\n"
                 "further file or directory is packed beside it, named relative to its parent.",
                 "morvex-pack"};
    app.add_option("-o,--output", request.output, "The packed executable to write")->required();
    app.add_option("inputs", inputs, "ENTRY.dll [PATH ...]");
    app.add_option("--attached-data", request.attached_data,
                   "Embed this file verbatim as the attached data, unchecked, instead of packing inputs")
        ->check(CLI::ExistingFile);
    app.add_option("--name", request.manifest_name,
                   "Assembly name in the manifest (default: the output's base name)");
    app.add_option("-l,--level", request.compress.level, "zstd compression level")
        ->default_val(19)
        ->check(CLI::Range(1, 22));
    app.add_option("-j,--threads", request.compress.threads, "Compression threads (0: all cores)")
        ->default_val(0)
        ->check(CLI::NonNegativeNumber);
    app.add_option("--kit", request.kit_dir,
                   "Launcher kit directory (default: ../lib/morvex-onefile beside this program)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &error) {
        return app.exit(error);
    }

    if (request.attached_data.empty() == inputs.empty()) {
        std::cerr << "morvex-pack: give either an entry library (and paths) or --attached-data\n";
        return 2;
    }
    if (!inputs.empty()) {
        request.entry = inputs.front();
        request.paths.assign(inputs.begin() + 1, inputs.end());
    }
    try {
        morvex::pack(request);
    } catch (const std::exception &error) {
        std::cerr << "morvex-pack: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
