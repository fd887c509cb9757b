#include "platform/foundation/WeakRef.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

using foundation::Lifetime;
using foundation::WeakRef;

struct Base {
    virtual ~Base() = default;
    const Lifetime& lifetime() const { return m_lifetime; }
    int value = 7;

private:
    Lifetime m_lifetime;
};

struct Derived : Base {};

// A class that keeps its lifetime to itself.
class Private {
public:
    WeakRef<Private> weak() { return WeakRef(this, m_lifetime); }

private:
    Lifetime m_lifetime;
};

TEST(WeakRef, LocksWhileTheObjectLivesAndExpiresWithIt)
{
    auto derived = std::make_unique<Derived>();
    WeakRef<Derived> exact(*derived);
    WeakRef<Base> base = exact;  // a derived reference is a base one
    std::weak_ptr<void> token = derived->lifetime();
    auto hidden = std::make_unique<Private>();
    WeakRef<Private> fromMember = hidden->weak();

    ASSERT_EQ(base.lock(), derived.get());
    EXPECT_EQ(exact.lock()->value, 7);
    EXPECT_FALSE(token.expired());
    EXPECT_EQ(fromMember.lock(), hidden.get());

    derived.reset();
    hidden.reset();
    EXPECT_EQ(exact.lock(), nullptr);
    EXPECT_EQ(base.lock(), nullptr);
    EXPECT_TRUE(base.expired());
    EXPECT_TRUE(token.expired());
    EXPECT_TRUE(fromMember.expired());
    EXPECT_TRUE(WeakRef<Base>().expired());
}

TEST(WeakRef, CopiesMayCrossThreadsWhileTheOwnerDies)
{
    // Copies made and dropped elsewhere while the owner goes: the thread
    // sanitizer build checks that the shared count is the only shared state.
    for (int round = 0; round < 50; ++round) {
        auto owner = std::make_unique<Base>();
        WeakRef<Base> ref(*owner);
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([ref] {
                std::vector<WeakRef<Base>> copies(16, ref);
                for (auto& copy : copies)
                    (void)copy.expired();
            });
        owner.reset();
        for (auto& thread : threads)
            thread.join();
        EXPECT_TRUE(ref.expired());
    }
}

} // namespace
