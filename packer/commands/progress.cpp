// The progress line and the summary.
#include "commands/progress.hpp"

#include <cstdio>

#include "host/console.hpp"
#include "support/human_bytes.hpp"

namespace morvex {

namespace {

// Below this, compressing takes too short a time to be worth watching.
constexpr std::uint64_t large_input = 16u << 20;
constexpr std::chrono::milliseconds redraw_interval(100);

std::string seconds_since(std::chrono::steady_clock::time_point start)
{
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", elapsed.count());
    return text;
}

}  // namespace

void progress_display::update(std::uint64_t done, std::uint64_t total)
{
    if (!enabled_ || total < large_input)
        return;
    auto now = std::chrono::steady_clock::now();
    if (done < total && shown_ && now - last_ < redraw_interval)
        return;
    last_ = now;
    shown_ = true;
    char line[128];
    std::snprintf(line, sizeof line, "%smorvex-pack: compressed %s of %s (%d%%)%s", line_start,
                  human_bytes(done).c_str(), human_bytes(total).c_str(), static_cast<int>(done * 100 / total),
                  erase_to_end_of_line);
    write_text(console_stream::error, line);
}

void progress_display::clear()
{
    if (shown_)
        write_text(console_stream::error, std::string(line_start) + erase_to_end_of_line);
    shown_ = false;
}

std::string pack_summary_line(const pack_request &request, const pack_summary &s,
                              std::chrono::steady_clock::time_point start)
{
    const std::string time = seconds_since(start);
    std::string outputs = request.output.u8string();
    if (!request.attached_output.empty())
        outputs += (outputs.empty() ? "" : " and ") + request.attached_output.u8string();
    if (!request.attached_data.empty())
        return outputs + ": attached data embedded verbatim, " + std::to_string(s.attached_bytes) +
               " bytes, " + time;
    char ratio[32] = "-";
    if (s.attached_bytes != 0)
        std::snprintf(ratio, sizeof ratio, "%.2f",
                      static_cast<double>(s.input_bytes) / static_cast<double>(s.attached_bytes));
    return outputs + ": " + std::to_string(s.records) + (s.records == 1 ? " record, " : " records, ") +
           std::to_string(s.input_bytes) + " bytes in, payload " + std::to_string(s.attached_bytes) +
           " bytes (ratio " + ratio + ", window 2^" + std::to_string(s.window_log) + "), " + time;
}

}  // namespace morvex
