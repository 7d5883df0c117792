#include "engine/retry_ledger.h"

#include <gtest/gtest.h>

namespace kz::engine {
namespace {

TEST(RetryLedger, RetriesOnlyOnARisingEdgeAfterOneFailure) {
    RetryLedger ledger;
    EXPECT_FALSE(ledger.edge(1, Domain::Prefetch, true));  // never failed: recorded, no retry

    // Failed while not a target: the first time it becomes one, it is retried, once.
    EXPECT_TRUE(ledger.fail(2, false, false));
    EXPECT_TRUE(ledger.edge(2, Domain::Prefetch, true));
    EXPECT_FALSE(ledger.edge(2, Domain::Prefetch, true));  // not rising

    // Failed while a target: it must leave and come back.
    EXPECT_TRUE(ledger.fail(3, true, false));
    EXPECT_FALSE(ledger.edge(3, Domain::Prefetch, true));
    EXPECT_FALSE(ledger.edge(3, Domain::Prefetch, false));
    EXPECT_TRUE(ledger.edge(3, Domain::Prefetch, true));

    // A second failure stops every retry until it recovers.
    EXPECT_FALSE(ledger.fail(3, false, false));
    EXPECT_FALSE(ledger.edge(3, Domain::Prefetch, true));
    EXPECT_FALSE(ledger.edge(3, Domain::Thumbs, true));
    ledger.recover(3);
    EXPECT_EQ(ledger.failures(3), 0);
    ledger.recover(99);  // unknown items are fine
}

TEST(RetryLedger, AFailureOverwritesBothMemberships) {
    RetryLedger ledger;
    EXPECT_FALSE(ledger.edge(4, Domain::Prefetch, true));
    EXPECT_FALSE(ledger.edge(4, Domain::Thumbs, true));
    EXPECT_TRUE(ledger.fail(4, false, false));  // recorded as outside both areas
    EXPECT_TRUE(ledger.edge(4, Domain::Thumbs, true));
    EXPECT_FALSE(ledger.edge(4, Domain::Prefetch, false));
    EXPECT_FALSE(ledger.edge(5, Domain::Thumbs, true));  // another item that never failed
}

TEST(RetryLedger, CountSaturatesAt255) {
    RetryLedger ledger;
    for (int i = 0; i < 300; ++i) ledger.fail(7, false, false);
    EXPECT_EQ(ledger.failures(7), 255);
}

}  // namespace
}  // namespace kz::engine
