#pragma once

// Weak references: the one way to ask "is that object still alive?" before
// touching it from deferred work (a posted task, a transition's completion,
// an action that may release its sender).
//
// An object that hands out weak references holds a `Lifetime` member; every
// reference made from it expires when the member is destroyed with its
// owner. `WeakRef<T>::lock()` gives the object, or nothing once it has gone.
//
//     class Reporter {
//     public:
//         void later()
//         {
//             RunLoop::main().post([self = foundation::WeakRef(this, m_lifetime)] {
//                 if (auto* reporter = self.lock())
//                     reporter->report();
//             });
//         }
//     private:
//         foundation::Lifetime m_lifetime;
//     };
//
// Threads: references may be copied, moved and destroyed on any thread.
// lock() and expired() answer for the moment of the call, so the pointer
// lock() returns may be used only on the thread that destroys the object
// (for views, the main thread); work from other threads posts to that
// thread and locks there.

#include <concepts>
#include <memory>
#include <type_traits>

namespace foundation {

template <class T>
class WeakRef;

class Lifetime {
public:
    Lifetime() = default;
    // Neither copied nor moved: a copy would be a new token that expires at
    // another time, so `auto life = view->lifetime()` must not compile.
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    ~Lifetime() = default;

    // Code written against a bare liveness token keeps working: the token
    // expires with this lifetime. New code holds a WeakRef instead.
    operator std::weak_ptr<void>() const { return m_token; }

private:
    template <class>
    friend class WeakRef;
    // Never handed out as a shared_ptr, so nothing can hold it past its owner.
    std::shared_ptr<char> m_token = std::make_shared<char>();
};

template <class T>
class WeakRef {
public:
    WeakRef() = default;
    // `object` must be the owner of `lifetime` (or a part of it).
    WeakRef(T* object, const Lifetime& lifetime) : m_object(object), m_token(lifetime.m_token) {}
    // For classes that expose their Lifetime as lifetime().
    explicit WeakRef(T& object)
        requires requires(T& o) {
            { o.lifetime() } -> std::convertible_to<const Lifetime&>;
        }
        : WeakRef(&object, object.lifetime())
    {
    }
    // A reference to a derived object is one to its base.
    template <class U>
        requires std::is_convertible_v<U*, T*>
    WeakRef(const WeakRef<U>& other) : m_object(other.m_object), m_token(other.m_token)
    {
    }

    // The object, or nothing once it has been destroyed.
    T* lock() const { return m_token.expired() ? nullptr : m_object; }
    // True once the object has been destroyed, and for an empty reference.
    bool expired() const { return m_token.expired(); }
    void reset()
    {
        m_object = nullptr;
        m_token.reset();
    }

    // Whether both refer to the same object, alive or not.
    bool refersTo(const T* object) const { return m_object == object; }

private:
    template <class>
    friend class WeakRef;
    T* m_object = nullptr;
    std::weak_ptr<char> m_token;
};

template <class T>
WeakRef(T*, const Lifetime&) -> WeakRef<T>;
template <class T>
WeakRef(T&) -> WeakRef<T>;

} // namespace foundation
