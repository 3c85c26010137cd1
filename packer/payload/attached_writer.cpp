// Attached data writer: one zstd frame with a content checksum and without a content
// size, so that its header announces nothing but the window the launcher will allocate.
#include "payload/attached_writer.hpp"

#include <stdexcept>
#include <thread>

// ZSTD_getFrameProgression: stable since zstd 1.3.3, though still outside the stable API.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include "support/alignment.hpp"
#include "support/byte_order.hpp"

extern "C" {
#include "format/attached_format.h"
}

namespace morvex {

// The smallest window a zstd frame header can announce.
constexpr int frame_window_log_min = 10;

int window_log_for(std::uint64_t stream_size, int level)
{
    int log = frame_window_log_min;
    while (log < ATTACHED_WINDOW_LOG_MAX && (std::uint64_t{1} << log) < stream_size)
        log++;
    // A window wider than the level's own gains a few hundredths of a percent, but it
    // costs the launcher that much more memory on every start, and the compressor its
    // parallel jobs (zstd's own are four windows; job_layout_for caps them there).
    ZSTD_compressionParameters own = ZSTD_getCParams(level, stream_size, 0);
    return own.windowLog != 0 && static_cast<int>(own.windowLog) < log ? static_cast<int>(own.windowLog)
                                                                       : log;
}

// zstd's workers take the frame's input in jobs of one size, each job beginning with the
// end of the one before as history. Sized by zstd from the window alone (four windows),
// "app" at level 19 made 8 jobs of 32 MiB: as many jobs as workers, so the whole pack
// waited on the slowest of them while the other cores idled. Many smaller jobs, and each
// one's history cut to a quarter of it, keep every worker busy to the end for a few
// tenths of a percent of ratio. The layout comes from the stream's size and the window
// alone, never from the number of workers, so that the bytes do not depend on it.
constexpr int jobs_per_stream_log = 6;  // 64 jobs, whatever the stream's size
constexpr int job_log_min = 20;         // below 1 MiB a job's history is too short to pay
constexpr int job_overlap_fraction_log = 2;
// What zstd's overlap parameter counts from: 9 is the whole window, each step below halves it.
constexpr int overlap_log_whole_window = 9;

job_layout job_layout_for(std::uint64_t stream_size, int window_log)
{
    int own = window_log + 2 > job_log_min ? window_log + 2 : job_log_min;
    int log = job_log_min;
    while (log < own && (std::uint64_t{1} << (log + 1 + jobs_per_stream_log)) <= stream_size)
        log++;
    int overlap = overlap_log_whole_window - (window_log - (log - job_overlap_fraction_log));
    if (overlap > overlap_log_whole_window)
        overlap = overlap_log_whole_window;
    // 1 would mean no history at all, and 0 zstd's default.
    return {std::size_t{1} << log, overlap < 2 ? 2 : overlap};
}

std::uint64_t attached_size_bound(std::uint64_t stream_size)
{
    std::size_t frame = ZSTD_compressBound(static_cast<std::size_t>(stream_size));
    if (frame == 0 || ZSTD_isError(frame))
        return 0;
    // zstd's bound is for one pass; a little more for the block ends of parallel jobs.
    const std::uint64_t margin = 1 << 16;
    const std::uint64_t zero_fill_most = ATTACHED_TRAILER_SIZE - 1;
    return ATTACHED_HEADER_SIZE + frame + margin + zero_fill_most + ATTACHED_TRAILER_SIZE;
}

static void check(std::size_t result, const char *what)
{
    if (ZSTD_isError(result))
        throw std::runtime_error(std::string(what) + ": " + ZSTD_getErrorName(result));
}

attached_writer::attached_writer(byte_sink &out, std::uint64_t stream_size, const compress_options &options)
    : out_(out), context_(ZSTD_createCCtx()),
      buffer_(ZSTD_CStreamOutSize()), stream_size_(stream_size)
{
    if (context_ == nullptr)
        throw std::runtime_error("out of memory for the compressor");
    window_log = options.window_log != 0 ? options.window_log : window_log_for(stream_size, options.level);
    // At least one worker even on one core: zstd's output then does not depend on how
    // many workers there are, so a build is reproducible on any machine.
    int threads = options.threads > 0 ? options.threads
                                      : static_cast<int>(std::thread::hardware_concurrency());
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_compressionLevel, options.level),
          "compression level");
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_windowLog, window_log), "window size");
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_contentSizeFlag, 0), "content size flag");
    // The launcher decodes the frame to its end before the application starts, so the
    // checksum keeps damaged code from ever running.
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_checksumFlag, 1), "checksum flag");
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_nbWorkers, threads < 1 ? 1 : threads),
          "worker threads");
    job_layout jobs = job_layout_for(stream_size, window_log);
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_jobSize, static_cast<int>(jobs.job_size)), "job size");
    check(ZSTD_CCtx_setParameter(context_, ZSTD_c_overlapLog, jobs.overlap_log), "job overlap");
    put(ATTACHED_HEADER, ATTACHED_HEADER_SIZE);
}

attached_writer::~attached_writer()
{
    ZSTD_freeCCtx(context_);
}

void attached_writer::put(const void *data, std::size_t size)
{
    out_.write(data, size);
    written_ += size;
}

void attached_writer::drain(ZSTD_EndDirective mode, ZSTD_inBuffer &input)
{
    for (;;) {
        ZSTD_outBuffer output = {buffer_.data(), buffer_.size(), 0};
        std::size_t remaining = ZSTD_compressStream2(context_, &output, &input, mode);
        check(remaining, "compression");
        put(buffer_.data(), output.pos);
        if (progress)
            progress(ZSTD_getFrameProgression(context_).consumed, stream_size_);
        bool done = mode == ZSTD_e_end ? remaining == 0 : input.pos == input.size;
        if (done)
            return;
    }
}

void attached_writer::write(const void *data, std::size_t size)
{
    ZSTD_inBuffer input = {data, size, 0};
    drain(ZSTD_e_continue, input);
    stream_bytes += size;
}

std::uint64_t attached_writer::finish()
{
    ZSTD_inBuffer input = {nullptr, 0, 0};
    drain(ZSTD_e_end, input);
    static const unsigned char zeros[ATTACHED_TRAILER_SIZE] = {};
    put(zeros, static_cast<std::size_t>(align_up(written_, ATTACHED_TRAILER_SIZE) - written_));
    unsigned char trailer[ATTACHED_TRAILER_SIZE];
    store_le(trailer, written_, ATTACHED_TRAILER_SIZE);
    put(trailer, sizeof trailer);
    return written_;
}

}  // namespace morvex
