// The chunked copy every archive reader shares: chunk size, cancellation between chunks, early ends.
#include "source/read_stream.h"

#include <gtest/gtest.h>

namespace kz::source {
namespace {

TEST(ReadCancellable, CopiesInChunksAndStopsWithinOneChunkOfACancel) {
    const std::vector<std::uint8_t> data(300'000, 7);
    {
        SpanStream in(data);
        ByteBuffer out;
        auto r = read_cancellable(in, 200'000, append_to(out), [] { return false; });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, CopyOutcome::Completed);
        EXPECT_EQ(out.size(), 200'000u);
    }
    {
        // Cancelled while the first chunk is written: nothing more is read.
        SpanStream in(data);
        bool cancel = false;
        std::size_t copied = 0;
        auto r = read_cancellable(
            in, data.size(),
            [&](std::span<const std::uint8_t> chunk) -> IoResult<void> {
                EXPECT_LE(chunk.size(), 65'536u);
                copied += chunk.size();
                cancel = true;
                return {};
            },
            [&] { return cancel; });
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, CopyOutcome::Cancelled);
        EXPECT_EQ(copied, 65'536u);
    }
    {
        // The stream ends early: completed, with what there was.
        SpanStream in(std::span<const std::uint8_t>(data).first(1000));
        ByteBuffer out;
        auto r = read_cancellable(in, 5000, append_to(out), {});
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, CopyOutcome::Completed);
        EXPECT_EQ(out.size(), 1000u);
    }
}

}  // namespace
}  // namespace kz::source
