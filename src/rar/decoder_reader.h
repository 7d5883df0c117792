#pragma once
// DecoderReader turns a RawDecoder and a source of compressed bytes into a pull reader: read(area) answers
// how many decoded bytes it wrote, 0 at the end of the stream, or an I/O error of the source's own type.
//
// The source is anything with `std::expected<std::size_t, E> read(std::span<std::uint8_t>)`; it is
// borrowed for the reader's lifetime, and its errors pass through unchanged (the reader stays usable and
// never offers consumed bytes again). Decoder errors become an E through the `convert` function given at
// creation, so the reader needs to know nothing of the caller's error type. The reader does not know the
// unpacked size: callers that need exactly that many bytes put a limit around it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "rar/raw_decoder.h"

namespace kz::rar {

template <class Source, class Convert>
class DecoderReader {
public:
    using IoError = typename decltype(std::declval<Source&>().read(std::span<std::uint8_t>{}))::error_type;

    // The input buffer is zero-filled once here (its size is the caller's choice; 64 KiB is usual).
    DecoderReader(std::unique_ptr<RawDecoder> decoder, std::size_t input_buffer_size, Source& source, Convert convert)
        : decoder_(std::move(decoder)),
          input_(input_buffer_size == 0 ? 1 : input_buffer_size),
          source_(&source),
          convert_(std::move(convert)) {}

    [[nodiscard]] std::expected<std::size_t, IoError> read(std::span<std::uint8_t> out) {
        if (out.empty() || finished_) return 0;
        for (;;) {
            auto step = decoder_->raw_decode(
                std::span<const std::uint8_t>(input_).subspan(position_, filled_ - position_), out);
            if (!step) return std::unexpected(convert_(step.error()));
            if (step->finished) finished_ = true;
            position_ += static_cast<std::size_t>(step->consumed);
            if (step->produced != 0) return static_cast<std::size_t>(step->produced);
            if (finished_) return 0;
            if (source_ended_) break;
            // The decoder produced nothing, so it took everything offered: the buffer can be refilled.
            position_ = 0;
            filled_ = 0;
            auto got = source_->read(std::span<std::uint8_t>(input_));
            if (!got) return std::unexpected(std::move(got).error());
            filled_ = *got;
            if (filled_ == 0) source_ended_ = true;
        }
        auto step = decoder_->raw_finish(out);
        if (!step) return std::unexpected(convert_(step.error()));
        if (step->finished) finished_ = true;
        if (step->produced != 0) return static_cast<std::size_t>(step->produced);
        if (finished_) return 0;
        return std::unexpected(convert_(Error::UnexpectedEnd));
    }

    bool finished() const { return finished_; }

private:
    std::unique_ptr<RawDecoder> decoder_;
    std::vector<std::uint8_t> input_;
    Source* source_;
    Convert convert_;
    std::size_t filled_ = 0;
    std::size_t position_ = 0;
    bool source_ended_ = false;
    bool finished_ = false;
};

template <class Source, class Convert>
DecoderReader(std::unique_ptr<RawDecoder>, std::size_t, Source&, Convert) -> DecoderReader<Source, Convert>;

}  // namespace kz::rar
