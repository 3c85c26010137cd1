// Target path specs: which ones the packer fixes into an image, so that every run
// unpacks into a directory of its own below a parent that does not move; and the cache
// locations of cached images, below which every start finds the same directory.
#pragma once

#include <string>
#include <string_view>

namespace morvex {

// The spec an image carries when the packer is given none.
std::u16string default_target_spec();

// Why a spec cannot be fixed into an image, as a phrase that completes
// "target spec SPEC: ", or an empty string. A spec that passes expands the way the
// launcher reads it: no unknown variable, every brace closed, and a directory of its
// own for each run below a fixed parent, since the clean-up deletes that directory whole.
std::string target_spec_problem(std::u16string_view spec);

// Where a cached image's cache lives when the packer is given no location: below the
// user's local application data, in a directory named after the manifest's assembly.
std::u16string default_cache_location(const std::string &manifest_name);

// Why a cache location cannot be fixed into an image, as a phrase that completes
// "cache location LOCATION: ", or an empty string. A location that passes expands the way
// the launcher reads it, begins with one of the user's own folders ({CACHE_DIR}, {HOME},
// {TEMP}) and names a directory below it, holds no variable that differs between starts
// or with how the program was started, and leaves room below it for a cache directory.
std::string cache_location_problem(std::u16string_view location);

// Why a location that passes cache_location_problem still cannot hold a cache: it is a
// well-known folder that the user or other programs keep their own things in, or the
// folder above one; as a phrase that completes "cache location LOCATION: ", or an empty
// string. The launcher removes only what its starts made, wherever the cache lies; this
// keeps a cache from being put among what others keep.
std::string shared_cache_location_problem(std::u16string_view location);

}  // namespace morvex
