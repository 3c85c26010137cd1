// The two packers that the command-line tests run, and the fixture that runs each test
// with one of them: the host's own, and the Windows one under the build's Wine prefix.
// Each test executable instantiates the suites for the packer it may start
// (linux_packer_instances.cpp, windows_packer_instances.cpp), so that the Windows runs
// wait for the prefix and the others do not.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"

struct packer_host {
    const char *name;
    std::vector<std::string> command;  // what starts the packer, arguments to follow
    bool windows;
};

// Shown in the test's description: the packer's name rather than its bytes.
inline void PrintTo(const packer_host &packer, std::ostream *out)
{
    *out << packer.name;
}

inline packer_host linux_packer()
{
    return {"Linux", {MORVEX_PACK}, false};
}

inline packer_host windows_packer()
{
    return {"Windows", {MORVEX_WINE_RUN, MORVEX_BIN_DIR "/morvex-pack.exe"}, true};
}

class each_packer : public testing::TestWithParam<packer_host> {
  protected:
    const packer_host &packer() const { return GetParam(); }

    // The packer's command with these arguments.
    std::vector<std::string> pack_args(const std::vector<std::string> &args) const
    {
        std::vector<std::string> command = packer().command;
        command.insert(command.end(), args.begin(), args.end());
        return command;
    }

    // What the packer says: the same on both hosts but where the Windows packer joins
    // names with "\" (an empty windows text: the same as linux).
    std::string on_host(const std::string &linux, const std::string &windows) const
    {
        return packer().windows && !windows.empty() ? windows : linux;
    }
};

// Test names end with the packer's name.
struct packer_name {
    std::string operator()(const testing::TestParamInfo<packer_host> &info) const { return info.param.name; }
};

// Suites that run once per packer: each names the fixture above.
class PackerCli : public each_packer {};
class PackerOutputFiles : public each_packer {};
class PackerOutputOverlap : public each_packer {};
