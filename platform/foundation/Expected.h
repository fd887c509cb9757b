#pragma once

// What a fallible platform call returns: its value, or the error that says
// why there is none (Error.h: the words for the user, and the system's
// reason). The one shape of failure below the application, so a caller
// passes it up in one line or handles it there:
//
//   foundation::Expected<Bytes> bytes = files::read(path);
//   if (!bytes)
//       return bytes.error();
//
// Expected<void> is for calls that return nothing but may fail. A value
// type, safe to move between threads.

#include "platform/foundation/Error.h"

#include <cassert>
#include <optional>
#include <utility>
#include <variant>

namespace foundation {

template <class T>
class [[nodiscard]] Expected {
public:
    Expected(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Expected(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    bool hasValue() const { return m_state.index() == 0; }
    explicit operator bool() const { return hasValue(); }

    T& value() &
    {
        assert(hasValue());
        return std::get<0>(m_state);
    }
    const T& value() const&
    {
        assert(hasValue());
        return std::get<0>(m_state);
    }
    T&& value() &&
    {
        assert(hasValue());
        return std::get<0>(std::move(m_state));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const Error& error() const
    {
        assert(!hasValue());
        return std::get<1>(m_state);
    }

    // The value, or nothing: for a caller to whom the reason does not matter.
    std::optional<T> optional() && { return hasValue() ? std::optional<T>(std::move(*this).value()) : std::nullopt; }

private:
    std::variant<T, Error> m_state;
};

template <>
class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : m_error(std::move(error)) {}

    bool hasValue() const { return !m_error; }
    explicit operator bool() const { return hasValue(); }
    const Error& error() const
    {
        assert(m_error);
        return *m_error;
    }

private:
    std::optional<Error> m_error;
};

} // namespace foundation
