#pragma once
// Strict JSON reading for records (the settings file, the service's answers).
//
// parse_strict accepts exactly one JSON value (RFC 8259) with white space
// around it and rejects what a lenient reader would quietly take: bytes that
// are not UTF-8, a byte-order mark, a raw NUL byte anywhere (the JSON library
// would take it for the end of the input and read no further), a key given
// twice in one object (at any depth), and nesting deeper than MAX_DEPTH; with
// a bound on values (StrictOptions::max_values), also more values than that,
// so that what an answer costs to hold stays in proportion to what its reader
// expects. Its errors never quote the text: they name the position, a key or
// a limit, since the text may hold a secret (a page's call carries tokens).
// Numbers keep their JSON kind: a non-negative integer that fits 64 bits is
// unsigned, a negative one that fits is signed, anything else (a fraction, an
// exponent, an integer beyond 64 bits) is a float, so an integer reader never
// sees a rounded value.
//
// The readers below turn values into typed fields without conversions
// between types: text is only a JSON string, a bool only true or false, an
// integer only a JSON integer within the exact range of the C++ type (no
// fraction, no negative number for an unsigned type, no wrap), and null only
// where the caller asks for an optional value. Their errors name the key or
// element that failed ("key \"language\": expected text, found null"); callers
// wrap them in their own context phrase ("parsing {}").

#include <concepts>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace fw::json {

using Value = nlohmann::json;

/// Deepest nesting of arrays and objects that parse_strict accepts.
inline constexpr size_t MAX_DEPTH = 128;

/// Parses text strictly (see above). Errors: "invalid UTF-8", "unexpected
/// byte-order mark", "unexpected NUL byte", "duplicate key \"k\"", "nesting
/// deeper than 128", "more than N values", or the JSON reader's description
/// of a syntax error with its line and column (never the bytes it read).
Result<Value> parse_strict(std::string_view text);

/// What a strict parse also allows or refuses.
struct StrictOptions {
  /// Objects at these key paths from the root keep the later of two equal
  /// keys: {"notes"} is the object under the key "notes" of the root object.
  /// A path never leads through an array.
  std::vector<std::vector<std::string>> later_key_wins;
  /// The most values the text may hold, counting every value at any depth
  /// (scalars, arrays and objects) and every key of an object; more is the
  /// error "more than N values". None: no bound but the depth.
  std::optional<size_t> max_values;
};

/// parse_strict with options.
Result<Value> parse_strict(std::string_view text, const StrictOptions& options);

/// "null", "a boolean", "an integer", "a number", "text", "an array" or
/// "an object": the kind of a value, for error texts.
std::string_view kind_name(const Value& v);

class Object;
class Array;

/// Reads one value as T. T is std::string, bool, an integer type (exact
/// range), double (any JSON number), Object, Array or Value (anything).
template <typename T>
Result<T> read(const Value& v);

/// A JSON object being read field by field. Holds a pointer to the value,
/// which must outlive it.
class Object {
 public:
  /// v must be an object: "expected an object, found {kind}".
  static Result<Object> of(const Value& v);

  /// The value of a key, or nullptr when the key is absent.
  const Value* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  /// A key that must be present and not null.
  template <typename T>
  Result<T> required(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return Error::fmt("missing key \"{}\"", key);
    return keyed(read<T>(*v), key);
  }
  /// A key that may be absent (giving `fallback`) but not null.
  template <typename T>
  Result<T> get_or(std::string_view key, T fallback) const {
    const Value* v = find(key);
    if (!v) return fallback;
    return keyed(read<T>(*v), key);
  }
  /// A key that may be absent or null (both give nothing).
  template <typename T>
  Result<std::optional<T>> nullable(std::string_view key) const {
    const Value* v = find(key);
    if (!v || v->is_null()) return std::optional<T>{};
    FW_TRY(T value, keyed(read<T>(*v), key));
    return std::optional<T>(std::move(value));
  }
  /// A key that may be absent (giving nothing) but not null.
  template <typename T>
  Result<std::optional<T>> optional(std::string_view key) const {
    const Value* v = find(key);
    if (!v) return std::optional<T>{};
    FW_TRY(T value, keyed(read<T>(*v), key));
    return std::optional<T>(std::move(value));
  }

  const Value& value() const { return *v_; }

 private:
  explicit Object(const Value* v) : v_(v) {}
  template <typename T>
  static Result<T> keyed(Result<T> r, std::string_view key) {
    return std::move(r).context("key \"{}\"", key);
  }
  const Value* v_;
};

/// A JSON array being read element by element. Holds a pointer to the value,
/// which must outlive it.
class Array {
 public:
  /// v must be an array: "expected an array, found {kind}".
  static Result<Array> of(const Value& v);

  size_t size() const { return v_->size(); }
  const Value& operator[](size_t i) const { return (*v_)[i]; }

  /// Element i (counted from 0 here, reported from 1: "element 3: ..."),
  /// which must exist and not be null.
  template <typename T>
  Result<T> at(size_t i) const {
    if (i >= size()) return Error::fmt("missing element {}", i + 1);
    return read<T>((*v_)[i]).context("element {}", i + 1);
  }
  /// Element i, which must exist but may be null (giving nothing).
  template <typename T>
  Result<std::optional<T>> nullable_at(size_t i) const {
    if (i >= size()) return Error::fmt("missing element {}", i + 1);
    if ((*v_)[i].is_null()) return std::optional<T>{};
    FW_TRY(T value, at<T>(i));
    return std::optional<T>(std::move(value));
  }

  const Value& value() const { return *v_; }

 private:
  explicit Array(const Value* v) : v_(v) {}
  const Value* v_;
};

namespace detail {
Error type_error(std::string_view want, const Value& v);
Result<uint64_t> read_unsigned(const Value& v, uint64_t max);
Result<int64_t> read_signed(const Value& v, int64_t min, int64_t max);
}  // namespace detail

template <typename T>
Result<T> read(const Value& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return detail::type_error("text", v);
    return v.get_ref<const std::string&>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return detail::type_error("a boolean", v);
    return v.get<bool>();
  } else if constexpr (std::unsigned_integral<T>) {
    FW_TRY(uint64_t u, detail::read_unsigned(v, std::numeric_limits<T>::max()));
    return static_cast<T>(u);
  } else if constexpr (std::signed_integral<T>) {
    FW_TRY(int64_t s,
           detail::read_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
    return static_cast<T>(s);
  } else if constexpr (std::is_same_v<T, double>) {
    if (!v.is_number()) return detail::type_error("a number", v);
    return v.get<double>();
  } else if constexpr (std::is_same_v<T, Object>) {
    return Object::of(v);
  } else if constexpr (std::is_same_v<T, Array>) {
    return Array::of(v);
  } else {
    static_assert(std::is_same_v<T, Value>, "no strict reader for this type");
    return v;
  }
}

}  // namespace fw::json
