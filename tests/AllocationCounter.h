#pragma once

#include <cstddef>

/** Counts heap allocations (calls and bytes requested) and mutex locks made by the calling
    thread while a scope is open.

    The executable interposes malloc and its relatives (which operator new calls) and
    pthread_mutex_lock, so framework code that allocates or locks behind our back is counted
    too. Under a sanitizer the allocator belongs to the sanitizer and nothing is counted;
    isActive() then says so and tests skip the check. */
namespace AllocationCounter
{
struct Counts
{
    std::size_t allocations = 0;
    std::size_t bytes = 0;
    std::size_t locks = 0;
};

bool isActive() noexcept;

class Scope
{
public:
    Scope() noexcept;
    ~Scope() noexcept;
    Counts counts() const noexcept;

private:
    Counts start;
};
} // namespace AllocationCounter
