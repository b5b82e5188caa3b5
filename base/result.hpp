// A value or an error. Expected failures travel as values; only `main` turns them into exits.
#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace quarn {

template <class E>
struct Err {
    E error;
};
template <class E>
Err(E) -> Err<E>;

template <class T, class E>
class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class E2>
    Result(Err<E2> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    const E& error() const {
        assert(!ok());
        return std::get<1>(v_);
    }

  private:
    std::variant<T, E> v_;
};

// For operations that return nothing on success.
struct Unit {};

// Returns the error of a failed Result from the enclosing function (whose Result's error type can
// be made from it); a successful Result's value is dropped.
#define TRY(expr)                                                               \
    do {                                                                        \
        auto&& quarn_try_result_ = (expr);                                      \
        if (!quarn_try_result_) return ::quarn::Err{quarn_try_result_.error()}; \
    } while (false)

}  // namespace quarn
