// A reference model of what the launcher does with attached data: the record stream as
// the documented reader delivers it, walked as the parent role walks it. Tests predict
// from it how a run over damaged data ends and which bytes each file holds afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

enum class ending { unpacked, header, decode, open_failure, aborted };

const char *name_of(ending e);

// What one file record did to its file: the data written to it, in stream order.
struct file_write {
    std::u16string name;
    bytes data;
};

struct prediction {
    ending end = ending::unpacked;  // never open_failure: the model leaves names to the system
    std::vector<file_write> writes;
};

// How a parent role with a target directory of target_length units ends over attached
// data, and what it writes on the way. The reader delivers through one 131072-byte
// window; what a failing decoder call produced is never delivered, and the flag that a
// call filled the window lasts for one read only.
prediction predict(const bytes &attached, std::size_t target_length);

std::wstring wide(const std::u16string &s);

// Compares the tree below target with the model's first `writes` writes (the last write
// to each name wins); returns the first difference, or an empty string. With
// more_directories, directories beyond the model's are allowed: those the launcher made
// for a record whose file the system then refused.
std::string compare_with_model(const prediction &p, std::size_t writes, const std::wstring &target,
                               bool more_directories = false);
