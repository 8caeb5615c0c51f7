/*
 * Tests TzQuickSort, which sorts an index range without seeing the data: a compare callback orders
 * two indices and an exchange callback swaps them. An optional process-events callback runs during
 * the sort, and the return value tells whether the sort ran to the end. The tests check results
 * against std::sort, the sort order value passed through, empty ranges, missing callbacks, abort,
 * and the refusal of a nested Execute.
 */
#include "support/zQSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace krt {
namespace {

// A sorter bound to a vector of numbers, counting what it was asked to do.
struct SortedNumbers {
    // The sorter passes positions in this vector to both callbacks.
    std::vector<int> items;
    TzQuickSort sorter;
    int compares = 0;
    int exchanges = 0;
    std::vector<int> sortOrdersSeen;

    explicit SortedNumbers(std::vector<int> values) : items(std::move(values))
    {
        // Both lambdas capture this, so a SortedNumbers must not be copied or moved after
        // construction.
        sorter.SetCompareFunction([this](int a, int b, int sortOrder) {
            ++compares;
            sortOrdersSeen.push_back(sortOrder);
            // Yields -1, 0 or 1 without the overflow a subtraction could cause.
            return (items.at(a) > items.at(b)) - (items.at(a) < items.at(b));
        });
        sorter.SetExchangeProcedure([this](int a, int b) {
            ++exchanges;
            // at() throws on an index outside the vector, so any bad index from the sorter fails
            // the test.
            std::swap(items.at(a), items.at(b));
        });
    }
};

TEST(QuickSort, SortsLikeStdSortForManyShapes)
{
    std::mt19937 random(20241209);
    // Size 0 gives Execute(0, -1), and value range 2 gives many duplicates.
    for (int size = 0; size <= 120; ++size) {
        for (int valueRange : {2, 5, 1000}) {
            std::vector<int> values(size);
            for (int& v : values)
                v = static_cast<int>(random() % valueRange);
            SortedNumbers numbers(values);
            ASSERT_TRUE(numbers.sorter.Execute(0, size - 1, 0));
            std::sort(values.begin(), values.end());
            ASSERT_EQ(numbers.items, values) << "size " << size << " range " << valueRange;
        }
    }
    // Already sorted, reversed and all equal.
    for (auto values :
         {std::vector<int>{1, 2, 3, 4, 5, 6, 7}, std::vector<int>{7, 6, 5, 4, 3, 2, 1}, std::vector<int>(9, 4)}) {
        SortedNumbers numbers(values);
        ASSERT_TRUE(numbers.sorter.Execute(0, static_cast<int>(values.size()) - 1, 0));
        std::sort(values.begin(), values.end());
        EXPECT_EQ(numbers.items, values);
    }
}

TEST(QuickSort, SortsOnlyTheRangeAndPassesSortOrderThrough)
{
    SortedNumbers numbers({9, 8, 5, 3, 4, 1, 0});
    ASSERT_TRUE(numbers.sorter.Execute(2, 5, 42));
    // Only indices 2 to 5 are sorted: {5, 3, 4, 1} becomes {1, 3, 4, 5}, while 9, 8 and 0 stay in
    // place.
    EXPECT_EQ(numbers.items, (std::vector<int>{9, 8, 1, 3, 4, 5, 0}));
    ASSERT_FALSE(numbers.sortOrdersSeen.empty());
    EXPECT_TRUE(std::all_of(numbers.sortOrdersSeen.begin(), numbers.sortOrdersSeen.end(),
                            [](int order) { return order == 42; }));
    EXPECT_GE(numbers.sorter.NCompares(), numbers.compares);
    // The test expects 40 as the value a new sorter reports.
    EXPECT_EQ(numbers.sorter.MaxRecursions(), 40);
}

TEST(QuickSort, EmptyRangeCallsNoCallback)
{
    SortedNumbers numbers({3, 2, 1});
    EXPECT_TRUE(numbers.sorter.Execute(0, -1, 0));
    EXPECT_EQ(numbers.compares, 0);
    EXPECT_EQ(numbers.exchanges, 0);
    EXPECT_EQ(numbers.items, (std::vector<int>{3, 2, 1}));
}

TEST(QuickSort, MissingCallbacksFailWithTheirTexts)
{
    TzQuickSort sorter;
    try {
        sorter.Execute(0, 3, 0);
        FAIL() << "no error";
    } catch (const TzQuickSortError& error) {
        // The texts use "\r" between the prefix and the message.
        EXPECT_STREQ(error.what(), "(TzQuickSort) Error:\rMust assign a Compare Function to perform sort");
    }
    sorter.SetCompareFunction([](int, int, int) { return 0; });
    try {
        sorter.Execute(0, 3, 0);
        FAIL() << "no error";
    } catch (const TzQuickSortError& error) {
        EXPECT_STREQ(error.what(), "(TzQuickSort) Error:\rMust assign an Exchange Procedure to perform sort");
    }
    // A throw during Execute must leave the sorter not executing.
    EXPECT_FALSE(sorter.IsExecuting());
}

TEST(QuickSort, AbortSetWhileEventsRunStopsTheSort)
{
    std::vector<int> values(500);
    for (int i = 0; i < 500; ++i)
        values[i] = 500 - i;
    SortedNumbers numbers(values);
    int eventRounds = 0;
    numbers.sorter.SetProcessEvents([&] {
        // Sets the abort on the 50th event round. The check below allows at most ten more rounds
        // before the sort stops.
        if (++eventRounds == 50)
            numbers.sorter.SetAbort(true);
    });
    EXPECT_FALSE(numbers.sorter.Execute(0, 499, 0));
    EXPECT_FALSE(numbers.sorter.IsExecuting());
    // The abort is seen at the next check: the sort stops long before the end.
    EXPECT_LT(eventRounds, 60);
    EXPECT_FALSE(std::is_sorted(numbers.items.begin(), numbers.items.end()));

    // The next Execute starts afresh.
    numbers.sorter.SetProcessEvents(nullptr);
    EXPECT_TRUE(numbers.sorter.Execute(0, 499, 0));
    EXPECT_TRUE(std::is_sorted(numbers.items.begin(), numbers.items.end()));
}

TEST(QuickSort, SecondExecuteDuringASortIsRefused)
{
    SortedNumbers numbers({5, 4, 3, 2, 1});
    bool nestedResult = true;
    bool nestedTried = false;
    numbers.sorter.SetProcessEvents([&] {
        // The nested call is tried only once, and only while the outer sort is running.
        if (!nestedTried && numbers.sorter.IsExecuting()) {
            nestedTried = true;
            const auto before = numbers.items;
            // The refused call must return false and leave the items untouched, and the outer sort
            // still finishes.
            nestedResult = numbers.sorter.Execute(0, 4, 0);
            EXPECT_EQ(numbers.items, before);
        }
    });
    EXPECT_TRUE(numbers.sorter.Execute(0, 4, 0));
    EXPECT_TRUE(nestedTried);
    EXPECT_FALSE(nestedResult);
    EXPECT_EQ(numbers.items, (std::vector<int>{1, 2, 3, 4, 5}));
}

} // namespace
} // namespace krt
