#pragma once

// A bound on the memory that decodes running side by side take together:
// each claims what its plan says before it takes any, and waits while the
// others hold too much. A decode larger than the whole budget is refused
// outright, so one hostile file cannot make the others wait for ever. Any
// thread.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

namespace photos {

class DecodeBudget {
public:
    explicit DecodeBudget(std::size_t bytes) : m_bytes(bytes) {}
    DecodeBudget(const DecodeBudget&) = delete;
    DecodeBudget& operator=(const DecodeBudget&) = delete;

    // Holds its bytes until destroyed.
    class Claim {
    public:
        Claim(Claim&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) { other.m_budget = nullptr; }
        Claim& operator=(Claim&& other) noexcept
        {
            if (this != &other) {
                release();
                m_budget = other.m_budget;
                m_bytes = other.m_bytes;
                other.m_budget = nullptr;
            }
            return *this;
        }
        ~Claim() { release(); }
        std::size_t bytes() const { return m_bytes; }
        // Takes `more` at once if it fits now; false (the claim unchanged)
        // otherwise.
        bool tryGrow(std::size_t more);
        void release();

    private:
        friend class DecodeBudget;
        Claim(DecodeBudget& budget, std::size_t bytes) : m_budget(&budget), m_bytes(bytes) {}
        DecodeBudget* m_budget;
        std::size_t m_bytes;
    };

    enum class Refusal { TooLarge, Cancelled };
    struct Outcome {
        std::optional<Claim> claim;
        Refusal refusal = Refusal::TooLarge;
    };
    // Waits until the bytes fit beside the claims held. Nothing when they
    // are more than the whole budget, or when `cancelled` says stop while
    // it waits (it is asked every few milliseconds).
    Outcome claim(std::size_t bytes, const std::function<bool()>& cancelled = {});

    std::size_t capacity() const { return m_bytes; }
    std::size_t inUse() const;

private:
    void release(std::size_t bytes);

    const std::size_t m_bytes;
    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    std::size_t m_inUse = 0;
};

} // namespace photos
