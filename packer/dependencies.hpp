// The DLLs that packed DLLs import, checked against what the launcher's loader will find:
// a missing one otherwise shows only on the user's machine, as a load error naming
// neither the DLL nor its importer.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "records.hpp"

namespace morvex {

struct missing_dependency {
    std::filesystem::path importer;  // the packed file, as it was given
    std::string dll;                 // as its import directory names it
};

// Whether Windows itself provides a DLL of this name (any letter case), so that it need not
// be packed. The runtimes of compilers (vcruntime*, msvcp*, libgcc*, libstdc++*, ...)
// are not part of Windows and must be packed.
bool is_system_dll(const std::string &name);

// Every DLL imported by the entry library and by each packed file named *.dll that is
// neither packed where the loader looks nor part of Windows. The launcher loads the entry
// library with the run's directory on the search path, the importing DLL's own directory
// and System32; so an import is found when a packed file of that name (any letter case)
// lies at the top of the packed tree or in the importer's own directory. Files that are
// not PE images are left alone: only the entry library must be one.
std::vector<missing_dependency> missing_dependencies(const std::vector<record> &records);

}  // namespace morvex
