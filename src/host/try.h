#pragma once
// The short form of error propagation: TRY(expr) evaluates an expression that gives a
// std::expected; on an error it returns that error from the enclosing function (which must
// return a std::expected whose error it converts to), otherwise it gives the value (nothing for
// std::expected<void, E>). Written as a statement expression, which g++ and clang both take.
#include <expected>
#include <utility>

namespace parlova::detail {

template <class T, class E>
T take_value(std::expected<T, E>&& result) {
    return std::move(*result);
}

template <class E>
void take_value(std::expected<void, E>&&) {}

}  // namespace parlova::detail

#define TRY(...)                                                                        \
    ({                                                                                  \
        auto parlova_try_result = (__VA_ARGS__);                                        \
        if (!parlova_try_result) return std::unexpected(std::move(parlova_try_result.error())); \
        ::parlova::detail::take_value(std::move(parlova_try_result));                   \
    })
