/*
 * Decodes one block, either file by file or whole into memory. A builder starts at the block's
 * main output and follows bind pairs down to the pack streams, giving one stream that pulls its
 * input through the layers below. BlockReader walks that stream forward only: next_file() has to
 * select a file before read() yields bytes, and moving on decodes whatever was left of the
 * previous one. A failure in read() is kept and returned by later calls, while
 * decode_block_bytes() works on a stream of its own.
 */
#include "sevenz/block_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>

#include "sevenz/coders.h"
#include "sevenz/methods.h"
#include "sevenz/ppmd_coder.h"

namespace kz::sevenz {
namespace {

// Builds the decoder of a block output by output, from the main output down to the pack streams.
// Every coder output may feed one input only, which also rules out cycles.
class GraphBuilder {
public:
    GraphBuilder(const Archive& archive, const Block& block, const RandomFile& file, std::string_view password,
                 const DecodeOptions& options)
        : archive_(archive), block_(block), file_(file), password_(password), options_(options) {
        // Bind pairs number streams across all coders, so each coder's first index is a running
        // sum. A four-input BCJ2 followed by two LZMA coders gives in_base_ 0, 4, 5 and out_base_
        // 0, 1, 2.
        std::uint32_t in = 0, out = 0;
        for (const auto& c : block.coders) {
            in_base_.push_back(in);
            out_base_.push_back(out);
            in += c.num_in;
            out += c.num_out;
        }
        out_used_.assign(out, false);
    }

    [[nodiscard]] Result<StreamPtr> output(std::uint32_t out_index) {
        // Claimed before any input is built: a bind pair leading back here then fails in claim()
        // instead of recursing forever.
        const std::size_t c = KZ_TRY(claim(out_index));
        const Coder& coder = block_.coders[c];
        if (coder.num_out != 1) return fail(Error::unsupported("7z: coders with several outputs are not supported"));
        const auto method = method_of(coder.method);
        if (!method) return fail(Error::unsupported("7z: unsupported method " + method_id_text(coder.method)));
        const std::uint64_t size = block_.unpack_sizes[out_index];
        StreamPtr s;
        switch (*method) {
            case Method::Copy:
                s = KZ_TRY(input(in_base_[c]));
                break;
            case Method::Lzma:
            case Method::Lzma2:
                s = KZ_TRY(lzma_chain(c, *method, size));
                break;
            case Method::Bcj2: {
                if (coder.num_in != 4) return fail_corrupt("7z: BCJ2 needs four inputs");
                std::array<StreamPtr, 4> in;
                // The input order is what make_bcj2 relies on: main, call, jump, range coder.
                for (std::uint32_t i = 0; i < 4; ++i) in[i] = KZ_TRY(input(in_base_[c] + i));
                s = KZ_TRY(make_bcj2(std::move(in), size));
                break;
            }
            case Method::Deflate:
                s = KZ_TRY(make_deflate(KZ_TRY(input(in_base_[c]))));
                break;
            case Method::Bzip2:
                s = KZ_TRY(make_bzip2(KZ_TRY(input(in_base_[c]))));
                break;
            case Method::Aes:
                s = KZ_TRY(make_aes(coder.props, password_, KZ_TRY(input(in_base_[c])), options_.keys));
                break;
            case Method::Ppmd:
                s = KZ_TRY(make_ppmd(coder.props, KZ_TRY(input(in_base_[c])), size));
                break;
            case Method::Deflate64:
                return fail(Error::unsupported("7z: Deflate64 is not supported"));
            default:  // the branch and delta filters
                s = KZ_TRY(lzma_chain(c, *method, size));
                break;
        }
        // The makers for Deflate, bzip2 and AES are not given the size, so the header's figure is
        // applied here for every method.
        return make_limited(std::move(s), size, "a coder's output");
    }

private:
    [[nodiscard]] Result<std::size_t> claim(std::uint32_t out_index) {
        if (out_index >= out_used_.size() || out_used_[out_index])
            return fail_corrupt("7z: a coder output feeds two inputs");
        out_used_[out_index] = true;
        // Finds the last coder whose first output is not past out_index. A coder without outputs
        // shares its base with the next one and is stepped over.
        std::size_t c = 0;
        while (c + 1 < out_base_.size() && out_base_[c + 1] <= out_index) ++c;
        return c;
    }

    // Null means that no other coder feeds this input, so input() looks for a pack stream instead.
    const BindPair* bound_to(std::uint32_t in_index) const {
        for (const auto& bp : block_.bind_pairs)
            if (bp.in_index == in_index) return &bp;
        return nullptr;
    }

    [[nodiscard]] Result<StreamPtr> input(std::uint32_t in_index) {
        if (const auto* bp = bound_to(in_index)) return output(bp->out_index);
        for (std::size_t k = 0; k < block_.packed_streams.size(); ++k) {
            if (block_.packed_streams[k] != in_index) continue;
            // The position in packed_streams selects the pack stream: with first_pack_stream 3 and
            // packed_streams {2, 0}, input 0 reads pack stream 4.
            const std::size_t p = block_.first_pack_stream + k;
            return StreamPtr(
                std::make_unique<FileRangeStream>(file_, archive_.pack_offsets[p], archive_.pack_sizes[p]));
        }
        return fail_corrupt("7z: a coder input has no source");
    }

    // LZMA, LZMA2 and filters stacked on one another run as one liblzma chain.
    [[nodiscard]] Result<StreamPtr> lzma_chain(std::size_t c, Method method, std::uint64_t size) {
        // Links run from the output side towards the pack streams. For a branch filter over LZMA
        // over AES the chain is filter, LZMA, and the AES stream becomes its input. A filter that
        // finds the chain full starts another chain through input().
        std::vector<LzmaLink> chain{{method, block_.coders[c].props, size}};
        std::size_t cur = c;
        while (is_lzma_filter(chain.back().method) && chain.size() < 3) {
            const auto* bp = bound_to(in_base_[cur]);
            // A bad or already used pair only ends the chain; input() below follows the same pair,
            // and claim() reports the error.
            if (!bp || bp->out_index >= out_used_.size() || out_used_[bp->out_index]) break;
            std::size_t d = 0;
            while (d + 1 < out_base_.size() && out_base_[d + 1] <= bp->out_index) ++d;
            const Coder& below = block_.coders[d];
            const auto m = method_of(below.method);
            if (!m || below.num_in != 1 || below.num_out != 1) break;
            if (*m != Method::Lzma && *m != Method::Lzma2 && !is_lzma_filter(*m)) break;
            // Absorbed coders do not pass through claim(), so their output has to be marked here.
            out_used_[bp->out_index] = true;
            chain.push_back({*m, below.props, block_.unpack_sizes[bp->out_index]});
            cur = d;
        }
        return make_lzma_chain(std::move(chain), KZ_TRY(input(in_base_[cur])));
    }

    const Archive& archive_;
    const Block& block_;
    const RandomFile& file_;
    std::string_view password_;
    const DecodeOptions& options_;
    std::vector<std::uint32_t> in_base_, out_base_;
    std::vector<bool> out_used_;
};

}  // namespace

Result<StreamPtr> open_block_stream(const Archive& archive, const RandomFile& file, std::size_t block,
                                    std::string_view password, const DecodeOptions& options) {
    if (block >= archive.blocks.size()) return fail_corrupt("7z: block " + std::to_string(block) + " does not exist");
    const Block& b = archive.blocks[block];
    GraphBuilder graph(archive, b, file, password, options);
    return graph.output(b.main_out);
}

Result<BlockReader> BlockReader::open(const Archive& archive, const RandomFile& file, std::size_t block,
                                      std::string_view password, const DecodeOptions& options) {
    auto stream = KZ_TRY(open_block_stream(archive, file, block, password, options));
    // Errors are blamed on the password only if one was given and the block is encrypted.
    const bool marks = !password.empty() && archive.blocks[block].is_encrypted();
    BlockReader r(archive, block, std::move(stream), marks);
    r.next_file_index_ = archive.blocks[block].first_file;
    return r;
}

// A wrong key shows up as garbage further along, as corrupt data or a CRC mismatch. I/O errors and
// a missing password keep their kind, since the key did not cause them.
Error BlockReader::mark(Error e) const {
    if (!maybe_bad_password_ || e.kind == Error::Kind::Io || e.kind == Error::Kind::PasswordRequired) return e;
    return Error::bad_password(std::move(e.message));
}

Result<std::optional<std::size_t>> BlockReader::next_file() {
    if (failed_) return fail(*failed_);
    // The files share one stream, so the rest of the current one must be decoded to reach the
    // next. Going through read() also checks its CRC, and a mismatch there stops the move.
    if (current_) {
        std::uint8_t scratch[16384];
        while (KZ_TRY(read(scratch)) != 0) {
        }
    }
    const Block& b = archive_->blocks[block_];
    current_.reset();
    if (next_substream_ >= b.substream_sizes.size()) return std::optional<std::size_t>{};
    // Files without data have no block and are passed over; they own no substream.
    std::size_t i = next_file_index_;
    while (i < archive_->files.size() && archive_->files[i].block != block_) ++i;
    if (i == archive_->files.size()) return fail_corrupt("7z: a block has fewer files than streams");
    current_ = i;
    next_file_index_ = i + 1;
    left_ = b.substream_sizes[next_substream_];
    crc_ = 0;
    checked_ = false;
    ++next_substream_;
    return current_;
}

Result<std::size_t> BlockReader::read(std::span<std::uint8_t> out) {
    // Once a coder failed, its state is unknown: it is never asked again.
    if (failed_) return fail(*failed_);
    auto r = read_raw(out);
    if (!r) {
        // Marked before it is stored, so repeated calls report the same kind of error.
        failed_ = mark(std::move(r).error());
        return fail(*failed_);
    }
    return r;
}

Result<std::size_t> BlockReader::read_raw(std::span<std::uint8_t> out) {
    if (!current_) return std::size_t{0};
    std::size_t n = 0;
    if (left_ > 0 && !out.empty()) {
        // Capped at left_ so that a large buffer cannot run into the next file's data.
        n = KZ_TRY(stream_->read(out.first(std::min<std::uint64_t>(out.size(), left_))));
        if (n == 0) return fail_corrupt("7z: block data ends early");
        crc_ = static_cast<std::uint32_t>(crc32_z(crc_, out.data(), n));
        left_ -= n;
    }
    // Checked in the call that delivers the last bytes, so on a mismatch the caller gets the error
    // instead of their count, though they are already in `out`. A file of size 0 is checked on its
    // first read.
    if (left_ == 0 && !checked_) {
        checked_ = true;
        // next_file() has already advanced next_substream_, hence the - 1.
        const auto& expected = archive_->blocks[block_].substream_crcs[next_substream_ - 1];
        if (expected && *expected != crc_)
            return fail_corrupt("7z: CRC mismatch in \"" + archive_->files[*current_].name + "\"");
    }
    return n;
}

// Compares only the CRC of the whole block, not those of its files, and returns errors without the
// bad-password marking that BlockReader adds.
Result<std::vector<std::uint8_t>> decode_block_bytes(const Archive& archive, const RandomFile& file, std::size_t block,
                                                     std::string_view password, const DecodeOptions& options) {
    auto stream = KZ_TRY(open_block_stream(archive, file, block, password, options));
    const Block& b = archive.blocks[block];
    // Grown as the data arrives: a size claimed by a hostile header costs nothing until it is backed.
    std::vector<std::uint8_t> out;
    // Reserves 1 MiB at most, whatever size the header states.
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(b.unpack_size(), 1 << 20)));
    std::uint8_t chunk[1 << 16];
    while (out.size() < b.unpack_size()) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(sizeof chunk, b.unpack_size() - out.size()));
        const auto n = KZ_TRY(stream->read(std::span(chunk, want)));
        if (n == 0) return fail_corrupt("7z: block data ends early");
        out.insert(out.end(), chunk, chunk + n);
    }
    if (b.crc && *b.crc != static_cast<std::uint32_t>(crc32_z(0, out.data(), out.size())))
        return fail_corrupt("7z: block CRC mismatch");
    return out;
}

}  // namespace kz::sevenz
