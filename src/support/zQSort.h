#pragma once
// A quicksort that knows nothing of the items it sorts: it hands indexes to
// a compare and an exchange callback. Long sorts run on the user-interface
// thread, so every abort check first lets the interface handle its pending
// events (through the events callback), where a handler may set Abort.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

namespace krt {

class TzQuickSortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TzQuickSort {
public:
    // Negative, zero or positive as the item at index1 sorts before, with or
    // after the item at index2; sortOrder is passed through untouched.
    using CompareFunction = std::function<int(int index1, int index2, int sortOrder)>;
    using ExchangeProcedure = std::function<void(int index1, int index2)>;
    using EventsCallback = std::function<void()>;

    // Limit on compares per Execute: the largest 32-bit signed integer minus 10.
    static constexpr std::int32_t MaxComparesLimit = 2147483637;

    void SetCompareFunction(CompareFunction compare) { compareFunction_ = std::move(compare); }
    void SetExchangeProcedure(ExchangeProcedure exchange) { exchangeProcedure_ = std::move(exchange); }
    // Called at every abort check to process the user interface's pending
    // events; none by default.
    void SetProcessEvents(EventsCallback processEvents) { processEvents_ = std::move(processEvents); }

    // Sorts the items fromIndex .. toIndex ascending. False when a sort is
    // already running or the sort was aborted. Throws TzQuickSortError when
    // a callback is missing or a limit is exceeded.
    bool Execute(int fromIndex, int toIndex, int sortOrder);

    // Reads Abort, lets pending events run, returns the value read.
    bool IsAborted();
    bool IsExecuting() const { return isExecuting_; }
    bool Abort() const { return abort_; }
    void SetAbort(bool abort) { abort_ = abort; }

    // Counters of the last Execute. The recursion counter counts calls of
    // the range sort, not depth. 64-bit because ten times a large range
    // does not fit in 32 bits.
    std::int64_t MaxRecursions() const { return maxRecursions_; }
    std::int64_t NRecursions() const { return nRecursions_; }
    std::int64_t NCompares() const { return nCompares_; }

private:
    void SortRange(int left, int right, int sortOrder);
    void CountRecursion();
    void CountCompare();

    CompareFunction compareFunction_;
    ExchangeProcedure exchangeProcedure_;
    EventsCallback processEvents_;
    bool isExecuting_ = false;
    bool abort_ = false;
    std::int64_t maxRecursions_ = 0;
    std::int64_t maxCompares_ = MaxComparesLimit;
    std::int64_t nRecursions_ = 0;
    std::int64_t nCompares_ = 0;
};

} // namespace krt
