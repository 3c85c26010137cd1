// How the packer shows its work on standard error: a progress line on a terminal while
// large inputs are compressed, and the summary line that ends a packing run.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "commands/pack.hpp"

namespace morvex {

// Drawn over one line of a terminal; silent elsewhere and for inputs too small to wait for.
class progress_display {
  public:
    explicit progress_display(bool enabled) : enabled_(enabled) {}

    void update(std::uint64_t done, std::uint64_t total);
    // Erases the line, so that what follows starts on a clean one.
    void clear();

  private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// "app.exe: 2 records, 1234 bytes in, payload 567 bytes (ratio 2.18, window 2^12), 0.1 s".
std::string pack_summary_line(const pack_request &request, const pack_summary &summary,
                              std::chrono::steady_clock::time_point start);

}  // namespace morvex
