/*
 * Pins down the exact text a failed archive open produces, and the start position computed for a
 * list of paths. An error is built directly or converted from the reader's OpenError with from(),
 * then read through user_message() and debug(). Both strings are compared whole, so a change of
 * wording, unit or rounding fails here. The tests share no state, so their order does not matter.
 */
#include "source/open_error.h"

#include <gtest/gtest.h>

#include "source/entry_head.h"
#include "source/resolved.h"

namespace kz::source {
namespace {

// The unit is chosen from the raw byte count, before rounding: 100'000'000 reads 0.1 GB, while
// 99'000'001 stays in MB and rounds up to 100 MB. Each number picks its unit alone, so one
// sentence can mix GB and MB.
TEST(ArchiveOpenError, TooLargeWritesEachSizeInItsOwnUnit) {
    const struct {
        std::uint64_t needed, budget;
        const char* text;
    } cases[] = {
        {5'000'000'000, 3'000'000'000, "It needs at least 5.0 GB, but only 3.0 GB is available."},
        {80'000'000, 50'000'000, "It needs at least 80 MB, but only 50 MB is available."},
        // The need rounds up and what is available down, so the two never read alike.
        {100'000'000, 99'600'000, "It needs at least 0.1 GB, but only 99 MB is available."},
        {1'140'000'000, 1'100'000'000, "It needs at least 1.2 GB, but only 1.1 GB is available."},
        {1'100'000'001, 1'100'000'000, "It needs at least 1.2 GB, but only 1.1 GB is available."},
        {99'000'001, 98'999'999, "It needs at least 100 MB, but only 98 MB is available."},
        {2'500'000'000, 0, "It needs at least 2.5 GB, but only 0 MB is available."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ArchiveOpenError::too_large(c.needed, c.budget).user_message(),
                  std::string("You have insufficient memory to open this archive. ") + c.text);
    }
}

// A solid block over the viewer's cap is refused whatever memory is free: the sentence names the cap
// as what it is, not as the memory available.
TEST(ArchiveOpenError, OverTheCapSaysItIsTheMostAnArchiveMayUse) {
    const struct {
        // The first two rows fix the printed cap at 4.2 GB, so they hold only while
        // kSolidBlockHoldBytes is at least 4'200'000'000 and below 4'300'000'000. One byte over it
        // already rounds up to 4.3 GB.
        std::uint64_t needed, cap;
        const char* text;
    } cases[] = {
        {9'500'000'000, kSolidBlockHoldBytes,
         "This archive is too large to open. It needs at least 9.5 GB, but 4.2 GB is the most an archive may use."},
        {kSolidBlockHoldBytes + 1, kSolidBlockHoldBytes,
         "This archive is too large to open. It needs at least 4.3 GB, but 4.2 GB is the most an archive may use."},
        {1100, 1099,
         "This archive is too large to open. It needs at least 1 MB, but 0 MB is the most an archive may use."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The conversion has to carry the cap flag along with the two numbers, or the sentence
        // would speak of available memory instead.
        const auto from_reader = ArchiveOpenError::from(OpenError::over_cap(c.needed, c.cap));
        EXPECT_EQ(from_reader, ArchiveOpenError::over_cap(c.needed, c.cap));
        EXPECT_EQ(from_reader.user_message(), c.text);
        EXPECT_EQ(from_reader.debug(),
                  "TooLarge { needed: " + std::to_string(c.needed) + ", cap: " + std::to_string(c.cap) + " }");
        // The same two numbers as a memory shortage must compare unequal: equality covers which
        // limit was hit, not just the amounts.
        EXPECT_NE(from_reader, ArchiveOpenError::too_large(c.needed, c.cap));
    }
}

TEST(ArchiveOpenError, ReaderFailuresBecomeOneSentence) {
    using K = ArchiveOpenError::Kind;
    // How much of the reader's message survives depends on the kind. Corrupt drops its detail from
    // both strings, Unsupported uses it as the whole sentence, and Io puts it after a fixed
    // opening. Sizes of 5 and 3 bytes become 1 MB and 0 MB, since rounding goes up for the need
    // and down for the budget.
    const struct {
        OpenError from;
        const char* sentence;
        const char* debug;
    } cases[] = {
        {OpenError::corrupt("entry 3 runs past the end"),
         "This archive cannot be opened. It may be damaged or use unsupported compression.", "Corrupt"},
        {OpenError::unsupported("RAR4 encryption is not supported"), "RAR4 encryption is not supported",
         "Unsupported(\"RAR4 encryption is not supported\")"},
        {OpenError::from_io(IoError::from_errno(EACCES)), "This archive could not be opened. Permission denied",
         "Io(\"Permission denied\")"},
        {OpenError::password_required(), "This archive is password protected.", "PasswordRequired"},
        {OpenError::out_of_memory(), "Ran out of memory while loading this archive.", "OutOfMemory"},
        {OpenError::cancelled(), "Archive open cancelled.", "Cancelled"},
        {OpenError::too_large(5, 3),
         "You have insufficient memory to open this archive. It needs at least 1 MB, but only 0 MB is available.",
         "TooLarge { needed: 5, budget: 3 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        const auto e = ArchiveOpenError::from(c.from);
        EXPECT_EQ(e.user_message(), c.sentence);
        EXPECT_EQ(e.debug(), c.debug);
    }
    // Empty is built with of() because no reader error in the table converts to it.
    EXPECT_EQ(ArchiveOpenError::of(K::Empty).user_message(), "This archive has no images to show.");
}

TEST(Resolved, BuildFindsTheCursorByComponents) {
    // The cursor's doubled slash and "." must be ignored in the match; a plain string comparison
    // would miss "/p/b.jpg".
    auto r = scan::build_resolved({"/p/a.jpg", "/p/b.jpg", "/p/b.jpg"}, std::filesystem::path("/p//./b.jpg"), "/p",
                                  std::filesystem::path("/p"), true);
    // With the path listed twice, the first match wins: index 1, not 2.
    EXPECT_EQ(r.start, 1u);
    // Duplicates stay in the list.
    EXPECT_EQ(r.source->len(), 3u);
    EXPECT_EQ(r.root, "/p");
    EXPECT_TRUE(r.recursive);

    // A cursor that is not in the list falls back to index 0, so a start of 0 does not prove it
    // was found.
    EXPECT_EQ(scan::build_resolved({"/p/a.jpg"}, std::filesystem::path("/q/a.jpg"), "/p", {}, false).start, 0u);
    auto none = scan::build_resolved({}, std::nullopt, "/p", {}, false);
    EXPECT_TRUE(none.source->is_empty());

    auto empty = Resolved::empty();
    EXPECT_EQ(empty.root, ".");
    EXPECT_EQ(empty.scan_root, std::nullopt);
    EXPECT_TRUE(empty.source->is_empty());
    EXPECT_EQ(empty.start, 0u);
    EXPECT_FALSE(empty.recursive);
}

}  // namespace
}  // namespace kz::source
