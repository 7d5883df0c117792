#pragma once
// Deflate64 ("enhanced deflate", ZIP method 9): Deflate with a 64 KiB window, length code 285 carrying 16
// extra bits and two more distance codes. zlib does not read it, so this small decoder does. It runs
// front to back in pieces: the compressed data is pulled as the decoder needs it, the output goes to
// whatever buffer the caller gives, and only the last 64 KiB are kept (the window). A damaged stream is
// an error, never a read outside the data.
//
// The decoder is a plain value: a copy taken between two calls of produce() (with its input dropped,
// see restore_point) carries on from the same place, which is how a reader steps back without
// decompressing from the beginning.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kz::source::zip {

class Inflate64 {
public:
    // The next piece of compressed data; empty when there is no more (its end, or a failed read the
    // caller remembers). The piece must stay valid until the next pull.
    using Pull = std::function<std::span<const std::uint8_t>()>;

    Inflate64();

    // Writes up to out.size() decompressed bytes; fewer only at the end of the stream (0 once it ended).
    [[nodiscard]] std::expected<std::size_t, std::string> produce(std::span<std::uint8_t> out, const Pull& pull);

    bool ended() const { return mode_ == Mode::Done; }
    // Bytes of compressed data taken in so far (those still held as bits included).
    std::uint64_t consumed() const { return consumed_; }
    // A copy that carries on from here once given the compressed data from consumed() on.
    Inflate64 restore_point() const;

    struct Huffman {
        std::array<std::uint16_t, 16> count{};
        std::array<std::uint16_t, 320> symbol{};
    };

private:
    enum class Mode : std::uint8_t { Header, Stored, Codes, Done };

    [[nodiscard]] std::expected<void, std::string> take(int n, std::uint32_t& v, const Pull& pull);
    [[nodiscard]] std::expected<int, std::string> decode(const Huffman& h, const Pull& pull);
    [[nodiscard]] std::expected<void, std::string> block_header(const Pull& pull);
    [[nodiscard]] std::expected<void, std::string> dynamic_tables(const Pull& pull);
    void put(std::uint8_t b) {
        window_[static_cast<std::size_t>(total_ & kMask)] = b;
        ++total_;
    }

    static constexpr std::uint64_t kMask = 0xFFFF;

    Mode mode_ = Mode::Header;
    bool last_ = false;
    std::uint32_t stored_left_ = 0;
    std::uint32_t copy_left_ = 0;  // of a match under way
    std::uint32_t copy_distance_ = 0;
    Huffman lit_, dist_;
    std::vector<std::uint8_t> window_;
    std::uint64_t total_ = 0;  // bytes produced
    std::span<const std::uint8_t> in_;
    std::uint64_t consumed_ = 0;
    std::uint32_t bits_ = 0;
    int have_ = 0;
};

}  // namespace kz::source::zip
