// Imports of packed DLLs against the packed tree and the DLLs every Windows carries.
#include "application/dependencies.hpp"

#include <map>
#include <set>
#include <stdexcept>

#include "pe/pe_image.hpp"
#include "support/utf.hpp"

namespace morvex {

namespace {

// DLL names are ASCII in practice; other letters are compared as they are.
std::string folded(std::string text)
{
    for (char &c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The directory part of a record name and its file name, both folded.
std::pair<std::string, std::string> split_name(const std::u16string &name)
{
    std::string text = folded(utf16_to_utf8(name));
    std::string::size_type slash = text.rfind('\\');
    if (slash == std::string::npos)
        return {"", text};
    return {text.substr(0, slash), text.substr(slash + 1)};
}

bool ends_with_dll(const std::string &file_name)
{
    return file_name.size() > 4 && file_name.compare(file_name.size() - 4, 4, ".dll") == 0;
}

}  // namespace

bool is_system_dll(const std::string &name)
{
    // What every supported Windows carries in System32 and programs commonly import; a
    // DLL that is only sometimes there (an optional feature, a redistributable) is not.
    static const std::set<std::string> system_dlls = {
        "advapi32.dll", "bcrypt.dll",   "cfgmgr32.dll", "comctl32.dll", "comdlg32.dll", "crypt32.dll",
        "d2d1.dll",     "d3d11.dll",    "d3d12.dll",    "d3d9.dll",     "dbghelp.dll",  "dnsapi.dll",
        "dwmapi.dll",   "dwrite.dll",   "dxgi.dll",     "gdi32.dll",    "gdiplus.dll",  "glu32.dll",
        "hid.dll",      "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "kernelbase.dll", "mpr.dll",
        "msimg32.dll",  "msvcrt.dll",   "mswsock.dll",  "ncrypt.dll",   "netapi32.dll", "normaliz.dll",
        "ntdll.dll",    "ole32.dll",    "oleacc.dll",   "oleaut32.dll", "opengl32.dll", "powrprof.dll",
        "propsys.dll",  "psapi.dll",    "rpcrt4.dll",   "secur32.dll",  "setupapi.dll", "shcore.dll",
        "shell32.dll",  "shlwapi.dll",  "sspicli.dll",  "ucrtbase.dll", "urlmon.dll",   "user32.dll",
        "userenv.dll",  "usp10.dll",    "uxtheme.dll",  "version.dll",  "winhttp.dll",  "wininet.dll",
        "winmm.dll",    "winspool.drv", "wintrust.dll", "ws2_32.dll",   "wsock32.dll",  "wtsapi32.dll",
    };
    std::string key = folded(name);
    // The API sets resolve to whatever implements them on the running system.
    return system_dlls.count(key) != 0 || starts_with(key, "api-ms-win-") || starts_with(key, "ext-ms-win-");
}

std::vector<missing_dependency> missing_dependencies(const std::vector<record> &records, std::size_t program)
{
    std::map<std::string, std::set<std::string>> packed;  // directory: its files, folded
    for (const record &r : records) {
        auto [directory, file] = split_name(r.name);
        packed[directory].insert(file);
    }
    const std::string search_directory = split_name(records.at(program).name).first;
    auto found = [&](const std::string &directory, const std::string &dll) {
        auto in = [&](const std::string &d) { return packed.count(d) != 0 && packed.at(d).count(dll) != 0; };
        return in(search_directory) || in(directory) || is_system_dll(dll);
    };
    std::vector<missing_dependency> missing;
    for (std::size_t i = 0; i < records.size(); i++) {
        auto [directory, file] = split_name(records[i].name);
        // The packer's own records need nothing packed.
        if ((i != program && !ends_with_dll(file)) || records[i].source.empty())
            continue;
        std::vector<std::string> imports;
        try {
            file_bytes bytes(records[i].source);
            imports = pe_imported_dlls(bytes);
        } catch (const std::runtime_error &) {
            continue;  // not an image the loader would take: nothing it would look for
        }
        std::set<std::string> named;  // a DLL may have more than one descriptor
        for (const std::string &dll : imports)
            if (!found(directory, folded(dll)) && named.insert(folded(dll)).second)
                missing.push_back({records[i].source, dll});
    }
    return missing;
}

}  // namespace morvex
