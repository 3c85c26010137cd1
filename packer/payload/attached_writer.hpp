// Writes attached data: the header, one zstd frame holding the record stream, the zero
// fill and the trailer, in the layout the launcher reads.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <zstd.h>

#include "host/output_file.hpp"

namespace morvex {

// The levels zstd compresses at.
constexpr int compression_level_lowest = 1;
constexpr int compression_level_highest = 22;

struct compress_options {
    int level = 19;
    int threads = 0;     // 0: one worker per core
    int window_log = 0;  // 0: window_log_for(stream size, level)
};

// The smallest window log that covers a stream of the given size, within what the
// launcher's decoder accepts and no wider than the level's own window.
int window_log_for(std::uint64_t stream_size, int level);

// How zstd's workers split the frame's input: jobs of job_size bytes, each starting with
// the end of the one before as history, as zstd's overlap parameter counts it (9: the
// whole window, each step below half as much).
struct job_layout {
    std::size_t job_size;
    int overlap_log;
};

// The jobs for a stream of the given size and window: enough that every worker stays
// busy to the stream's end, from 1 MiB to zstd's own size (four windows), with a quarter
// of a job as history; the same for any number of workers.
job_layout job_layout_for(std::uint64_t stream_size, int window_log);

// The most bytes of attached data that a record stream of the given size can become,
// whatever the level and the number of workers; 0 when zstd gives no bound for it.
std::uint64_t attached_size_bound(std::uint64_t stream_size);

// Called with the bytes of the stream compressed so far and the whole stream's size.
using progress_callback = std::function<void(std::uint64_t compressed, std::uint64_t total)>;

// Streams bytes into one frame, written to out, whose failures it passes on.
struct attached_writer {
    attached_writer(byte_sink &out, std::uint64_t stream_size, const compress_options &options);
    ~attached_writer();
    attached_writer(const attached_writer &) = delete;
    attached_writer &operator=(const attached_writer &) = delete;

    void write(const void *data, std::size_t size);
    // Ends the frame and writes the zero fill and the trailer. Returns the bytes written.
    std::uint64_t finish();

    std::uint64_t stream_bytes = 0;
    int window_log = 0;
    // Told how far the workers have got, which for a large stream is well behind what
    // write() has taken: most of the work happens while finish() waits for them.
    progress_callback progress;

  private:
    void drain(ZSTD_EndDirective mode, ZSTD_inBuffer &input);
    void put(const void *data, std::size_t size);

    byte_sink &out_;
    ZSTD_CCtx *context_;
    std::vector<unsigned char> buffer_;
    std::uint64_t written_ = 0;
    std::uint64_t stream_size_;
};

}  // namespace morvex
