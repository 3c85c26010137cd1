// What an interrupt does, the same on every host.
#include "host/console.hpp"

#include <atomic>
#include <chrono>
#include <thread>

#include "host/output_file.hpp"
#include "host/scratch_directory.hpp"

namespace morvex {

static std::atomic<bool> interrupted{false};

// Until the process ends.
[[noreturn]] static void wait_for_the_end()
{
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

void wait_if_interrupted()
{
    if (interrupted)
        wait_for_the_end();
}

void end_interrupted(int status)
{
    // A second interrupt while the first cleans up waits for the first to end the process.
    if (interrupted.exchange(true))
        wait_for_the_end();
    discard_unpublished_outputs();
    remove_live_scratch_directories();
    if (is_terminal(console_stream::error))
        write_text(console_stream::error, std::string(line_start) + erase_to_end_of_line);  // a progress line
    write_text(console_stream::error, "morvex-pack: interrupted; nothing was written\n");
    end_process_now(status);
}

}  // namespace morvex
