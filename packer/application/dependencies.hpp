// The DLLs that packed DLLs import, checked against what the launcher's loader will find:
// a missing one otherwise shows only on the user's machine, as a load error naming
// neither the DLL nor its importer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "payload/records.hpp"

namespace morvex {

struct missing_dependency {
    std::filesystem::path importer;  // the packed file, as it was given
    std::string dll;                 // as its import directory names it
};

// Whether Windows itself provides a DLL of this name (any letter case), so that it need not
// be packed. The runtimes of compilers (vcruntime*, msvcp*, libgcc*, libstdc++*, ...)
// are not part of Windows and must be packed.
bool is_system_dll(const std::string &name);

// Every DLL imported by the program (records[program]: the entry library, or with --run
// the executable) and by each packed file named *.dll that is neither packed where the
// loader looks nor part of Windows. The loader looks in the program's own directory (for
// the entry library the run's directory, which the launcher puts on the search path; for
// an executable the directory it is started from), in the importing DLL's own directory
// and in System32; so an import is found when a packed file of that name (any letter case)
// lies beside the program or beside its importer. Files that are not PE images are left
// alone (only the program must be one), and so are the packer's own records.
std::vector<missing_dependency> missing_dependencies(const std::vector<record> &records, std::size_t program = 0);

}  // namespace morvex
