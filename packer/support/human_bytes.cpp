// Sizes in binary units with one decimal, bytes below a KiB.
#include "support/human_bytes.hpp"

#include <cstdio>
#include <iterator>

namespace morvex {

std::string human_bytes(std::uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
    constexpr double unit_step = 1024;
    const int largest = static_cast<int>(std::size(units)) - 1;
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= unit_step && unit < largest) {
        value /= unit_step;
        unit++;
    }
    char text[32];
    if (unit == 0)
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace morvex
