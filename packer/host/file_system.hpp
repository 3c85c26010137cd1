// What the packer asks of the host's file system besides reading and writing files: what
// a path names, what a directory holds, and paths kept as the user wrote them. One
// implementation per host: file_system_posix.cpp and file_system_windows.cpp.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvex {

// Which file a path names, whatever the spelling: device and inode on POSIX, volume serial
// number and file index on Windows.
struct file_id {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    bool operator==(const file_id &other) const { return volume == other.volume && index == other.index; }
    bool operator!=(const file_id &other) const { return !(*this == other); }
};

enum class file_type { regular, directory, symlink, fifo, character_device, block_device, socket, other };

struct file_status {
    file_type type = file_type::other;
    file_id id;
};

// What a path names. Links are followed unless follow_links is false, when a link is
// file_type::symlink. None when the path cannot be looked at: reason then says why, in
// the words of the C library ("No such file or directory"), and broken_link whether the
// path is a link whose target is missing.
std::optional<file_status> status_of(const std::filesystem::path &path, bool follow_links = true,
                                     std::string *reason = nullptr, bool *broken_link = nullptr);

// The entries of a directory (not "." and ".."), each joined to it as written; false with
// the reason when it cannot be listed.
bool directory_entries(const std::filesystem::path &directory, std::vector<std::filesystem::path> &entries,
                       std::string &reason);

// With "." and ".." resolved as text, as std::filesystem::path::lexically_normal does,
// keeping a Windows share's "\\server\share" whole and taking a "\\?\" path as it is.
std::filesystem::path normal_as_written(const std::filesystem::path &path);

// Absolute, with "." and ".." resolved as text and every other component kept as written:
// Windows' own resolution would drop a trailing dot or space and turn a name into another.
std::filesystem::path absolute_as_written(const std::filesystem::path &path);

// Absolute, with links followed as far as the path exists and the rest as written.
std::filesystem::path resolved(const std::filesystem::path &path);

// Why a path the user gave stands for a device rather than a file ("names the device NUL,
// not a file"), or an empty string. Only Windows reads file names such as NUL or con.txt
// as devices, in any directory.
std::string device_problem(const std::filesystem::path &given);

// What the packer says of one file, naming it first: "PATH: reason"; and the failure that
// says it.
std::string path_message(const std::filesystem::path &path, const std::string &reason);
std::runtime_error path_error(const std::filesystem::path &path, const std::string &reason);

// Throws std::runtime_error "PATH: names the device NUL, not a file" when device_problem
// finds one: for every path the command line gives, before it is opened.
void refuse_device(const std::filesystem::path &given);

// The one removal of the packer: what stands at path goes only when it proves to be a
// plain file or a plain directory standing at that very name, and never through a link; a
// directory goes only empty, or with whole_tree with everything in it that is such a file
// or directory (a link in it stays, and so does the directory then). On POSIX unlink(2)
// takes a link itself, and a tree is walked through descriptors opened without following;
// on Windows each is opened without following and proven through the handle that deletes
// it (under Wine a link to a file looks like a plain file, and deleting it by name deletes
// its target). Returns whether path is gone.
bool remove_own(const std::filesystem::path &path, bool whole_tree = false);

// name below directory, joined with the separator that directory is written with already,
// so that messages show paths the way the user writes them.
std::filesystem::path joined(const std::filesystem::path &directory, const std::filesystem::path &name);

// Which file a path names, links followed, and whether it is a directory; none for a path
// that does not exist or cannot be looked at.
std::optional<file_id> file_identity(const std::filesystem::path &path, bool *directory = nullptr);

// The packer's own executable, links resolved; empty when the system cannot say.
std::filesystem::path own_program();

// The C library's words for errno value error.
std::string errno_reason(int error);

}  // namespace morvex
