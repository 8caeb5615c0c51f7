#pragma once
// Raises a "busy" flag for the length of a scope and lowers it on every way
// out, also by exception, so a failed run never leaves its owner locked.

namespace krt {

class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

} // namespace krt
