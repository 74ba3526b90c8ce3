#pragma once
// Composing results: the one way failures are passed on, shared by every
// layer. A step that fails ends the work and its error is the result;
// nothing here throws or logs. (The standard library of g++ 12 has no
// and_then on std::expected; `then` stands in for it.)
//
//   return base::then(find(id), [&](Row row) { return save(row); });
//   return base::sequence([&] { return clear(); }, [&] { return fill(); });
//   return base::for_each(rows, [&](const Row& row) { return save(row); });
//
// Call them qualified: a result's error type is base::AppError, so these
// names are also found by argument-dependent lookup, where a caller's own
// function of the same name would meet them.

#include <expected>
#include <type_traits>
#include <utility>

#include "base/app_error.hpp"

namespace velmora::base {

namespace detail {

template <class R>
struct ExpectedTraits : std::false_type {};
template <class T, class E>
struct ExpectedTraits<std::expected<T, E>> : std::true_type {
  using value_type = T;
  using error_type = E;
};

template <class R>
concept Expected = ExpectedTraits<std::remove_cvref_t<R>>::value;

template <class R>
using error_t = typename ExpectedTraits<std::remove_cvref_t<R>>::error_type;
template <class R>
using value_t = typename ExpectedTraits<std::remove_cvref_t<R>>::value_type;

// The result of calling `F` with the value of `R` (with nothing for void).
template <class R, class F>
struct Continued {
  using type = std::invoke_result_t<F, decltype(*std::declval<R>())>;
};
template <class R, class F>
  requires std::is_void_v<value_t<R>>
struct Continued<R, F> {
  using type = std::invoke_result_t<F>;
};

// `U` as a result with error `E`: a result stays as it is.
template <class U, class E>
struct AsResult {
  using type = std::expected<U, E>;
};
template <class T, class E>
struct AsResult<std::expected<T, E>, E> {
  using type = std::expected<T, E>;
};

}  // namespace detail

// The error of a failed result, to return from a function whose result
// holds another value type.
template <detail::Expected R>
std::unexpected<detail::error_t<R>> forward_error(R&& failed) {
  return std::unexpected(std::forward<R>(failed).error());
}

// `next` applied to the value of a successful `result` (called without
// arguments for a result without value); the failure of `result` otherwise.
// `next` may return a result of the same error type or a plain value.
template <detail::Expected R, class F>
auto then(R&& result, F&& next) ->
    typename detail::AsResult<typename detail::Continued<R, F>::type, detail::error_t<R>>::type {
  using U = typename detail::Continued<R, F>::type;
  if (!result) return std::unexpected(std::forward<R>(result).error());
  constexpr bool kVoidValue = std::is_void_v<detail::value_t<R>>;
  if constexpr (detail::Expected<U>) {
    if constexpr (kVoidValue) return std::forward<F>(next)();
    else return std::forward<F>(next)(*std::forward<R>(result));
  } else if constexpr (std::is_void_v<U>) {
    if constexpr (kVoidValue) std::forward<F>(next)();
    else std::forward<F>(next)(*std::forward<R>(result));
    return {};
  } else {
    if constexpr (kVoidValue) return std::forward<F>(next)();
    else return std::forward<F>(next)(*std::forward<R>(result));
  }
}

// Runs the steps (callables without arguments returning results of one
// error type) in order while they succeed; their values are dropped.
template <class First, class... Rest>
std::expected<void, detail::error_t<std::invoke_result_t<First>>> sequence(First&& first, Rest&&... rest) {
  if (auto done = std::forward<First>(first)(); !done) return std::unexpected(std::move(done).error());
  if constexpr (sizeof...(Rest) == 0) return {};
  else return sequence(std::forward<Rest>(rest)...);
}

// Runs `step` on each item in order while it succeeds; its values are
// dropped.
template <class Range, class Step>
auto for_each(Range&& items, Step&& step)
    -> std::expected<void, detail::error_t<std::invoke_result_t<Step&, decltype(*std::begin(items))>>> {
  for (auto&& item : items) {
    if (auto done = step(item); !done) return std::unexpected(std::move(done).error());
  }
  return {};
}

}  // namespace velmora::base
