/*
 * Sorts an index range by partitioning it around a middle element, touching items only through the
 * compare and exchange callbacks. Execute resets the counters and the abort flag, marks the sort
 * as running, then hands the range to the recursive range sort. Every loop step checks for abort,
 * which also lets the caller's events run, and counts compares and recursions against limits that
 * throw once passed.
 */
#include "support/zQSort.h"

#include "support/FlagGuard.h"

#include <cstdlib>
#include <utility>

namespace krt {

namespace {

constexpr char CR = '\r';

[[noreturn]] void Fail(const std::string& text)
{
    // The CR between prefix and detail puts the message on two lines.
    throw TzQuickSortError(std::string("(TzQuickSort) Error:") + CR + text);
}

} // namespace

bool TzQuickSort::IsAborted()
{
    const bool aborted = abort_;
    if (processEvents_)
        processEvents_();
    return aborted;
}

bool TzQuickSort::Execute(int fromIndex, int toIndex, int sortOrder)
{
    if (isExecuting_)
        return false;
    if (!compareFunction_)
        Fail("Must assign a Compare Function to perform sort");
    if (!exchangeProcedure_)
        Fail("Must assign an Exchange Procedure to perform sort");

    // Ten range-sort calls per item: 0..99 gives (99-0+1)*10 = 1000; the difference is taken in 64
    // bits so it cannot overflow int.
    maxRecursions_ = (std::llabs(static_cast<long long>(toIndex) - fromIndex) + 1) * 10;
    maxCompares_ = MaxComparesLimit;
    nRecursions_ = 0;
    nCompares_ = 0;
    abort_ = false;
    FlagGuard executing(isExecuting_);
    // An abort set by an event handled here ends the call with false before any compare.
    if (IsAborted())
        return false;
    SortRange(fromIndex, toIndex, sortOrder);
    return !IsAborted();
}

void TzQuickSort::CountRecursion()
{
    if (++nRecursions_ > maxRecursions_)
        Fail("Maximum number of recusions reached Performing QuickSort: " + std::to_string(maxRecursions_));
}

void TzQuickSort::CountCompare()
{
    if (++nCompares_ > maxCompares_)
        Fail("Maximum number of Compares reached Performing QuickSort: " + std::to_string(maxCompares_));
}

void TzQuickSort::SortRange(int left, int right, int sortOrder)
{
    if (left > right || IsAborted())
        return;
    CountRecursion();
    int i = left;
    int j = right;
    // The pivot is followed by index as it moves through the exchanges.
    int pivot = static_cast<int>((static_cast<long long>(left) + right) / 2);
    while (i < j) {
        if (IsAborted())
            return;
        CountCompare();
        while (compareFunction_(i, pivot, sortOrder) < 0) {
            CountCompare();
            if (IsAborted())
                return;
            ++i;
        }
        CountCompare();
        while (compareFunction_(j, pivot, sortOrder) > 0) {
            CountCompare();
            if (IsAborted())
                return;
            --j;
        }
        if (i < j) {
            exchangeProcedure_(i, j);
            // The exchange moved the pivot item, so pivot follows it; compares must keep using the
            // same item.
            if (pivot == i)
                pivot = j;
            else if (pivot == j)
                pivot = i;
        }
        // When i equals j both step past it, so the loop ends with j below i and the two parts are
        // disjoint.
        if (i <= j) {
            ++i;
            --j;
        }
    }
    if (left < j)
        SortRange(left, j, sortOrder);
    if (i < right)
        SortRange(i, right, sortOrder);
}

} // namespace krt
