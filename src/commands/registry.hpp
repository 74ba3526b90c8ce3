/*
 * Turns ordinary C++ functions into command handlers, checked against the command table. At
 * binding, Signature splits the function type into result and arguments, arg_shape() describes
 * each argument type, and shape_matches() compares it with the row. At a call, read_parameters()
 * fills a tuple in the row's order, std::apply() passes it to the function, and answer() takes the
 * result. A type that stands for no parameter kind still compiles and is refused at binding.
 */
#pragma once
// The functions behind the commands. A feature makes its command real by
// binding its function to the command's name:
//
//   registry.bind("get_providers",
//       [](std::shared_ptr<core::AppState> state, std::string app) -> base::Result<ProviderMap> { ... });
//
// The function's parameters follow the command's parameters in parameter
// order, one C++ type per kind (see ArgShape below); bind() checks them
// against the command table and refuses a mismatch. Sync commands take a
// plain function; async commands take a plain function (run inside the
// command's task) or one returning boost::asio::awaitable<R>. The result is
// a std::expected with an AppError or a text as error, or a plain value.
// A command that nothing is bound to reads its parameters and then answers
// that its feature is not built yet.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/app_error.hpp"
#include "commands/arguments.hpp"
#include "commands/call.hpp"
#include "commands/command_table.hpp"
#include "records/codec.hpp"
#include "records/enums.hpp"

namespace velmora::commands {

// ---- which C++ type stands for which kind of parameter

struct ArgShape {
  ParamKind kind = ParamKind::Text;
  bool optional = false;
  std::string_view record;
  StateKind state = StateKind::AppState;
  // False in a default-made shape, which is how an unsupported type is marked. `record` carries a
  // name for the three record kinds and `state` matters for ParamKind::State alone; elsewhere they
  // keep their defaults.
  bool known = false;
};

// The general template has no `inner`, so code must test `value` in an `if constexpr` before
// naming the inner type. The map and pointer traits below work the same way.
template <class T>
struct IsStdVector : std::false_type {};
template <class T>
struct IsStdVector<std::vector<T>> : std::true_type {
  using inner = T;
};
template <class T>
struct IsOrderedMap : std::false_type {};
template <class T>
struct IsOrderedMap<records::OrderedMap<T>> : std::true_type {
  using inner = T;
};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using inner = T;
};

// The braces give kind, optional, record name, state and known, in that order. The test for
// std::vector<std::string> has to stay ahead of the general vector branch, which accepts records
// as elements and would report a list of strings as unknown.
template <class T>
constexpr ArgShape required_shape() {
  using records::IsRecord;
  if constexpr (std::is_same_v<T, std::string>) return {ParamKind::Text, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, bool>) return {ParamKind::Bool, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, std::uint32_t>) return {ParamKind::U32, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, std::uint64_t>) return {ParamKind::U64, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, std::int64_t>) return {ParamKind::I64, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) return {ParamKind::TextArray, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, boost::json::value>) return {ParamKind::AnyJson, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, records::AppType>) return {ParamKind::AppType, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, records::HermesMemoryKind>)
    return {ParamKind::HermesMemoryKind, false, {}, {}, true};
  else if constexpr (std::is_same_v<T, records::SkillStorageLocation>)
    return {ParamKind::SkillStorageLocation, false, {}, {}, true};
  else if constexpr (IsRecord<T>) return {ParamKind::Record, false, records::record_name<T>(), {}, true};
  else if constexpr (IsStdVector<T>::value) {
    // A vector of something that is neither a string nor a record gets the empty shape, so bind()
    // refuses the function with the parameter's key in the message.
    if constexpr (IsRecord<typename IsStdVector<T>::inner>)
      return {ParamKind::RecordArray, false, records::record_name<typename IsStdVector<T>::inner>(), {}, true};
    else return {};
  } else if constexpr (IsOrderedMap<T>::value) {
    if constexpr (IsRecord<typename IsOrderedMap<T>::inner>)
      return {ParamKind::RecordMap, false, records::record_name<typename IsOrderedMap<T>::inner>(), {}, true};
    else return {};
  } else if constexpr (IsSharedPtr<T>::value) {
    using U = typename IsSharedPtr<T>::inner;
    // A shared pointer means either the app handle or a managed state; for the latter the kind
    // comes from ManagedKind, so a new state type needs its entry there.
    if constexpr (std::is_same_v<U, AppHandle>) return {ParamKind::AppHandle, false, {}, {}, true};
    else if constexpr (Managed<U>) return {ParamKind::State, false, {}, ManagedKind<U>::kind, true};
    else return {};
  } else if constexpr (std::is_same_v<T, CallingWindow>) {
    return {ParamKind::Window, false, {}, {}, true};
  } else {
    return {};
  }
}

// Strips one layer of std::optional: std::optional<std::string> becomes kind Text with `optional`
// true. A nested optional reaches required_shape() still wrapped, matches no branch there and
// stays unknown.
template <class T>
constexpr ArgShape arg_shape() {
  if constexpr (IsStdOptional<T>::value) {
    ArgShape s = required_shape<typename IsStdOptional<T>::inner>();
    s.optional = true;
    return s;
  } else {
    return required_shape<T>();
  }
}

// Optionality must agree both ways: a plain string does not fit an optional text parameter, nor
// the reverse. The record name or the state is compared just for the kinds that carry one.
inline bool shape_matches(const ArgShape& shape, const ParamSpec& param) {
  if (!shape.known || shape.kind != param.kind || shape.optional != param.optional) return false;
  switch (param.kind) {
    case ParamKind::Record:
    case ParamKind::RecordArray:
    case ParamKind::RecordMap: return shape.record == param.record;
    case ParamKind::State: return shape.state == param.state;
    default: return true;
  }
}

// ---- reading one parameter as a C++ type

template <class T>
std::expected<T, std::string> read_parameter(const Call& call, const ParamSpec& param) {
  // State, app handle and window come from the surroundings of the call; everything else is
  // decoded by read_argument(). A state that is not managed gives an error text naming the
  // parameter and the command.
  if constexpr (IsSharedPtr<T>::value) {
    using U = typename IsSharedPtr<T>::inner;
    if constexpr (std::is_same_v<U, AppHandle>) {
      return call.invocation.app;
    } else {
      auto state = call.states.template get<U>();
      if (!state) return std::unexpected(state_not_managed_text(param.key, call.command()));
      return state;
    }
  } else if constexpr (std::is_same_v<T, CallingWindow>) {
    return call.invocation.window;
  } else {
    return read_argument<T>(call, param);
  }
}

// Reads the parameters from left to right and stops at the first failure. If the second of three
// fails, `failure` holds its text and the third is not read. The caller must have made sure that
// the row has as many parameters as the pack.
template <class... A, std::size_t... I>
std::expected<std::tuple<A...>, std::string> read_parameters(const Call& call, std::index_sequence<I...>) {
  // The values wait in optionals so that an argument type needs no default constructor.
  std::tuple<std::optional<A>...> slots;
  std::string failure;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    using Arg = std::tuple_element_t<J, std::tuple<A...>>;
    auto value = read_parameter<Arg>(call, call.spec.params[J]);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<J>(slots).emplace(std::move(*value));
    return true;
  };
  (void)one;
  // The fold over && keeps the order and cuts off after a false. With no parameters it is true,
  // and the function gets an empty tuple.
  if (!(one(std::integral_constant<std::size_t, I>{}) && ...)) return std::unexpected(std::move(failure));
  // Each slot is filled by now, since the fold was true, and its value is moved out once.
  return std::tuple<A...>(std::move(*std::get<I>(slots))...);
}

// ---- function signatures

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
// The other forms all end here. References and const are removed, so a function taking `const
// std::string&` is read as std::string and the tuple owns the value for the length of the call.
template <class R, class... A>
struct Signature<R (*)(A...)> {
  using result = R;
  using args = std::tuple<std::remove_cvref_t<A>...>;
};
template <class R, class... A>
struct Signature<R(A...)> : Signature<R (*)(A...)> {};
// A lambda's call operator is const unless the lambda is marked mutable, which the form below
// covers. Lambdas with `auto` parameters have no single operator() whose address could be taken
// and cannot be bound.
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class T>
struct IsAwaitable : std::false_type {};
template <class T, class E>
struct IsAwaitable<boost::asio::awaitable<T, E>> : std::true_type {};

// ---- the registry

class CommandRegistry {
 public:
  using SyncRun = std::function<void(Call&)>;
  using AsyncRun = std::function<boost::asio::awaitable<void>(std::shared_ptr<Call>)>;

  // After bind() just the member for the row's kind is set; rejecting handlers have both. `bound`
  // tells a deliberate binding from the constructor's filler, which also rejects.
  struct Handler {
    SyncRun sync;
    AsyncRun async;
    bool bound = false;
  };

  CommandRegistry();

  template <class F>
  base::Result<void> bind(std::string_view name, F fn);

  // Binds a command that reads its parameters and then always fails with
  // `text`, changing nothing.
  base::Result<void> bind_rejection(std::string_view name, std::string text);
  // The same, with the text chosen from the call once its parameters have
  // been read (a switched-off command that still checks what it was sent).
  base::Result<void> bind_rejection(std::string_view name, std::function<std::string(const Call&)> text);

  // The reference leads to the slot itself, so it shows a later binding too. `spec` must be a row
  // of the command table, as its index picks the slot.
  const Handler& handler(const CommandSpec& spec) const { return handlers_[command_index(spec)]; }
  bool is_bound(std::string_view name) const;
  std::size_t bound_count() const;

 private:
  base::Result<Handler*> slot_for(std::string_view name, const CommandSpec*& spec);
  static base::Result<void> mismatch(const CommandSpec& spec, std::string_view what);

  // Unpacks the argument tuple type into the separate types that read_parameters() expects.
  template <class Args, std::size_t... I>
  static std::expected<Args, std::string> read_all(const Call& call, std::index_sequence<I...>) {
    return read_parameters<std::tuple_element_t<I, Args>...>(call, std::index_sequence<I...>{});
  }

  template <class F>
  static boost::asio::awaitable<void> run_async(F fn, std::shared_ptr<Call> call);

  std::vector<Handler> handlers_;
};

// `fn` and `call` are by-value parameters, so they live in the coroutine's frame and survive the
// handler lambda and the caller's own pointer.
template <class F>
boost::asio::awaitable<void> CommandRegistry::run_async(F fn, std::shared_ptr<Call> call) {
  using Sig = Signature<F>;
  using Args = typename Sig::args;
  using R = typename Sig::result;
  auto args = read_all<Args>(*call, std::make_index_sequence<std::tuple_size_v<Args>>{});
  if (!args) {
    call->reply().reject(args.error());
    co_return;
  }
  // An awaitable result is awaited and its outcome answered. A plain function runs to its end
  // without suspending, so long work in one holds up the thread that runs the task.
  if constexpr (IsAwaitable<R>::value) {
    answer(call->reply(), co_await std::apply(fn, std::move(*args)));
  } else {
    answer(call->reply(), std::apply(fn, std::move(*args)));
  }
}

// Checks the name, the number of parameters, their types and the kind, in that order, and assigns
// the slot last. A refused binding therefore leaves the earlier handler in place.
template <class F>
base::Result<void> CommandRegistry::bind(std::string_view name, F fn) {
  using Sig = Signature<F>;
  using Args = typename Sig::args;
  using R = typename Sig::result;
  constexpr std::size_t N = std::tuple_size_v<Args>;

  const CommandSpec* spec = nullptr;
  auto slot = slot_for(name, spec);
  if (!slot) return std::unexpected(slot.error());
  // Has to come before the type check, which indexes `spec->params` up to N and could otherwise
  // run past the row.
  if (N != spec->param_count) return mismatch(*spec, "the function takes another number of parameters");
  // Takes the key of the first parameter that does not match; the && fold then stops. For a
  // function (std::string, bool) on a row of Text and U32 it names the second one.
  std::string_view bad;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((shape_matches(arg_shape<std::tuple_element_t<I, Args>>(), spec->params[I]) ||
            (bad = spec->params[I].key, false)) &&
           ...);
  }(std::make_index_sequence<N>{});
  if (!bad.empty()) return mismatch(*spec, std::string("the type of parameter ").append(bad));

  Handler h;
  h.bound = true;
  if (spec->kind == CommandKind::Sync) {
    // The row's kind is known at run time only, so this branch is compiled for async functions
    // too. The `if constexpr` keeps an awaitable result away from answer(), as a sync handler has
    // no coroutine to await it in.
    if constexpr (IsAwaitable<R>::value) {
      return mismatch(*spec, "a sync command cannot wait");
    } else {
      // The function is captured by copy because the handler outlives this call of bind().
      h.sync = [fn](Call& call) {
        auto args = read_all<Args>(call, std::make_index_sequence<N>{});
        if (!args) {
          call.reply().reject(args.error());
          return;
        }
        answer(call.reply(), std::apply(fn, std::move(*args)));
      };
    }
  } else {
    h.async = [fn](std::shared_ptr<Call> call) { return run_async(fn, std::move(call)); };
  }
  **slot = std::move(h);
  return {};
}

}  // namespace velmora::commands
