#pragma once
// Result<T, E>: the value of an operation or the reason it failed. Errors are
// values; nothing in the agent's own code throws. The default error type,
// Error, is a chain of short context phrases around a cause, outermost first:
//   Error::msg("permission denied").context("reading {}", path)
// displays as "reading /x/settings.json: permission denied"; a command shows
// only the outermost phrase to the page.

#include <fmt/format.h>

#include <cassert>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fw {

class Error {
 public:
  Error() = default;

  /// An error whose cause is the given text.
  static Error msg(std::string text) {
    Error e;
    e.chain_.push_back(std::move(text));
    return e;
  }
  template <typename... Args>
  static Error fmt(fmt::format_string<Args...> f, Args&&... args) {
    return msg(fmt::format(f, std::forward<Args>(args)...));
  }
  /// The cause is the operating system's text for an errno value.
  static Error from_errno(int err);
  static Error from_error_code(const std::error_code& ec) { return msg(ec.message()); }

  /// Wraps the error in one more phrase (it becomes the outermost).
  Error& context(std::string phrase) & {
    chain_.insert(chain_.begin(), std::move(phrase));
    return *this;
  }
  Error&& context(std::string phrase) && {
    chain_.insert(chain_.begin(), std::move(phrase));
    return std::move(*this);
  }
  template <typename... Args>
  Error&& context(fmt::format_string<Args...> f, Args&&... args) && {
    return std::move(*this).context(fmt::format(f, std::forward<Args>(args)...));
  }

  /// The outermost phrase: what a command answers the page with.
  const std::string& outermost() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  /// The innermost phrase: the cause.
  const std::string& cause() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  /// Every phrase, outermost first, joined by ": ".
  std::string display() const;
  const std::vector<std::string>& chain() const { return chain_; }

 private:
  std::vector<std::string> chain_;
};

/// Marker for constructing a failed Result when T and E could be confused.
template <typename E>
struct Failure {
  E error;
};
template <typename E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(E error)                                                    // NOLINT
      requires(!std::is_same_v<T, E>)
      : v_(std::in_place_index<1>, std::move(error)) {}
  template <typename F>
  Result(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}  // NOLINT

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
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  /// Adds a context phrase to the error, if any (only for Error).
  template <typename... Args>
  Result context(fmt::format_string<Args...> f, Args&&... args) && {
    if (!ok()) std::get<1>(v_).context(fmt::format(f, std::forward<Args>(args)...));
    return std::move(*this);
  }

 private:
  std::variant<T, E> v_;
};

/// Result of an operation that gives nothing but success or an error.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  Result(E error) : err_(std::move(error)) {}  // NOLINT
  template <typename F>
  Result(Failure<F> f) : err_(E(std::move(f.error))) {}  // NOLINT

  bool ok() const { return !err_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  E& error() & {
    assert(!ok());
    return *err_;
  }
  const E& error() const& {
    assert(!ok());
    return *err_;
  }
  E&& error() && {
    assert(!ok());
    return std::move(*err_);
  }
  template <typename... Args>
  Result context(fmt::format_string<Args...> f, Args&&... args) && {
    if (!ok()) err_->context(fmt::format(f, std::forward<Args>(args)...));
    return std::move(*this);
  }

 private:
  std::optional<E> err_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace fw

#define FW_CONCAT_INNER(a, b) a##b
#define FW_CONCAT(a, b) FW_CONCAT_INNER(a, b)

/// FW_TRY(auto x, expr): evaluates expr (a Result); on failure returns its
/// error from the enclosing function, otherwise declares x with the value.
#define FW_TRY(decl, expr)                                                                        \
  auto FW_CONCAT(fw_try_, __LINE__) = (expr);                                                     \
  if (!FW_CONCAT(fw_try_, __LINE__).ok()) return std::move(FW_CONCAT(fw_try_, __LINE__)).error(); \
  decl = std::move(FW_CONCAT(fw_try_, __LINE__)).value()

/// FW_TRY_STATUS(expr): evaluates a Result<void>; returns its error on failure.
#define FW_TRY_STATUS(expr)                                             \
  do {                                                                  \
    auto fw_try_status_ = (expr);                                       \
    if (!fw_try_status_.ok()) return std::move(fw_try_status_).error(); \
  } while (0)
