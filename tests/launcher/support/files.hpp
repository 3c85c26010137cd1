// Files the Windows tests read, list and remove: whole files and fixtures, directory
// trees, scratch directories, and where the test executable itself lies.
#pragma once

#include <string>
#include <vector>

// The test executable's own path, as the system reports it.
std::wstring test_executable();

// The directory of the running test executable (the build's bin directory).
std::wstring bin_dir();

// A whole file, or an empty vector with a test failure when it cannot be read.
std::vector<unsigned char> read_file(const std::wstring &path);

// A file below bin_dir()\fixtures, whole, as read_file reads it.
std::vector<unsigned char> read_fixture(const std::wstring &relative);

// Every file and directory below path, relative to it, directories with a final
// backslash, sorted; links are listed, never entered.
std::vector<std::wstring> list_tree(const std::wstring &path);

// Deletes a directory tree, however deep; links inside are removed, not followed.
void remove_tree(const std::wstring &path);

// A fresh directory under the temporary folder, removed with everything in it when the
// object goes away.
class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;

    const std::wstring &path() const { return path_; }

private:
    std::wstring path_;
};
