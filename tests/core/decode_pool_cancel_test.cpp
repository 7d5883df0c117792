// The pool with a real decoder: a decode that is no longer wanted stops on its job's flag and hands its
// worker to the next want, instead of holding it to the end of a long decode.

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "core/decode_pool.h"
#include "decode/cancel.h"
#include "decode/decode_entry.h"
#include "source/fs_source.h"

namespace kz {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

void put_be32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(Bytes& out, const char* type, const Bytes& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_be32(out, static_cast<std::uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An 8-bit RGB PNG of noisy rows (so that inflating it is real work), written with zlib alone.
Bytes make_png(std::uint32_t width, std::uint32_t height) {
    Bytes raw;
    raw.reserve((std::size_t{width} * 3 + 1) * height);
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (std::uint32_t i = 0; i < width * 3; ++i) {
            state = state * 1664525u + 1013904223u;
            raw.push_back(static_cast<std::uint8_t>((i + y) / 2 + (state >> 27)));
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 1);
    packed.resize(packed_size);

    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, no interlace
    put_chunk(out, "IHDR", header);
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

// Counts the looks decodes take at their flags; the third waits until the test has moved on, so that the
// decode is superseded while it runs whatever the machine's load.
std::atomic<std::uint64_t> looks{0};
std::atomic<bool> moved_on{false};
void count_look() {
    if (looks.fetch_add(1) + 1 != 3) return;
    looks.notify_all();
    moved_on.wait(false);
}

TEST(DecodePoolCancel, ASupersededDecodeFreesItsWorkerForTheNextWant) {
    const Bytes png = make_png(3000, 2000);
    std::mutex mu;
    std::map<std::size_t, std::string> ended;  // item -> "ok" or the error text
    DecodeFn decode = [&](const source::SharedSource&, std::size_t item, std::optional<decode::FitBox> fit, bool,
                          Purpose, const std::atomic<bool>& cancel) {
        auto image = decode::decode_named_bytes("item.png", png, fit, false, decode::builtin_decoders(), &cancel);
        std::lock_guard lock(mu);
        ended[item] = image ? "ok" : image.error().message;
        return image;
    };
    decode::set_cancel_poll_hook(&count_look);
    {
        DecodePool pool(1, std::uint64_t{1} << 30, decode);  // one worker: the next want needs this one
        const auto source = std::make_shared<const source::FsSource>(std::vector<std::filesystem::path>{});
        const decode_pool::Want first{0, std::nullopt, false, Purpose::Display};
        const decode_pool::Want next{1, std::nullopt, false, Purpose::Display};
        looks = 0;
        moved_on = false;
        pool.set_targets(1, 1, source, std::vector{first});
        // Under way: the decode has looked at its flag a few times.
        for (auto seen = looks.load(); seen < 3; seen = looks.load()) looks.wait(seen);

        // The user moves on: the running decode is no longer wanted.
        pool.set_targets(1, 1, source, std::vector{next});
        moved_on = true;
        moved_on.notify_all();
        auto out = pool.outcomes().recv_for(60s);
        ASSERT_TRUE(out);
        EXPECT_EQ(out->item, 1u) << "the superseded decode sent an outcome";
        ASSERT_TRUE(out->image) << out->image.error().to_string();
        EXPECT_EQ(out->image->width, 3000u);
        std::lock_guard lock(mu);
        EXPECT_EQ(ended[0], "png: decode cancelled") << "the superseded decode ran on";
    }
    decode::set_cancel_poll_hook(nullptr);
}

}  // namespace
}  // namespace kz
