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

// The names directly in a directory, sorted.
std::vector<std::wstring> entries_of(const std::wstring &directory);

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

// A file in the build's bin directory.
std::wstring bin(const wchar_t *name);

// Writes content as the whole file (a test failure when it cannot), and reads it back.
void write_text(const std::wstring &path, const std::string &content);
std::string read_text(const std::wstring &path);

bool exists(const std::wstring &path);

// The Unix name of a Windows path, as Wine maps it; empty outside Wine.
std::string unix_path(const std::wstring &path);

// Starts a program of the host system with its arguments, each a Unix path or a word.
// Wine starts Unix executables but hands back no process handle to wait on, so callers
// watch for the program's effect instead.
bool start_host_command(const std::vector<std::string> &argv);

// Waits up to a minute for the path to come into being (or to go), polling.
bool await_existence(const std::wstring &path, bool existing);

// A Unix symbolic link at link to target, made from the host side: Windows programs under
// Wine cannot make one. host_remove removes such a link itself.
bool host_link(const std::wstring &target, const std::wstring &link);
void host_remove(const std::wstring &link);
