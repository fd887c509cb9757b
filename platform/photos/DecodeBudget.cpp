/*
 * Keeps one running sum of claimed bytes under a mutex: claiming adds to it, waiting while the
 * total would be passed, and a claim's release subtracts its share and wakes the waiters.
 */
#include "platform/photos/DecodeBudget.h"

#include <chrono>

namespace photos {

namespace {

// How often a waiting claim asks whether its work is still wanted.
constexpr auto kCancelPoll = std::chrono::milliseconds(10);

} // namespace

DecodeBudget::Outcome DecodeBudget::claim(std::size_t bytes, const std::function<bool()>& cancelled)
{
    Outcome outcome;
    if (bytes > m_bytes)
        return outcome;
    std::unique_lock lock(m_mutex);
    while (m_inUse + bytes > m_bytes) {
        // Runs with m_mutex held, so the callback must not call back into this budget.
        if (cancelled && cancelled()) {
            outcome.refusal = Refusal::Cancelled;
            return outcome;
        }
        m_freed.wait_for(lock, kCancelPoll);
    }
    m_inUse += bytes;
    // The move empties the temporary, so its destructor does not call release, which would lock
    // m_mutex again.
    outcome.claim.emplace(Claim(*this, bytes));
    return outcome;
}

std::size_t DecodeBudget::inUse() const
{
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

void DecodeBudget::release(std::size_t bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_inUse -= bytes;
    }
    // Wakes all, as waiting claims differ in size: with 30 bytes free, one for 40 sleeps on while
    // one for 20 proceeds.
    m_freed.notify_all();
}

bool DecodeBudget::Claim::tryGrow(std::size_t more)
{
    if (!m_budget)
        return false;
    std::lock_guard lock(m_budget->m_mutex);
    if (m_budget->m_inUse + more > m_budget->m_bytes)
        return false;
    m_budget->m_inUse += more;
    m_bytes += more;
    return true;
}

void DecodeBudget::Claim::release()
{
    if (m_budget)
        m_budget->release(m_bytes);
    // Makes a second release, or the destructor after it, a no-op.
    m_budget = nullptr;
}

} // namespace photos
