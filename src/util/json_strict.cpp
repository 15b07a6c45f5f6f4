#include "util/json_strict.hpp"

#include <optional>
#include <vector>

#include "util/text.hpp"

namespace fw::json {
namespace {

// Builds the value from nlohmann's SAX events, refusing duplicate keys and
// excessive depth as they come. The containers on the stack stay put while
// they are open: an object's members live in map nodes, and nothing is added
// to an array while one of its elements is still open.
class StrictBuilder {
 public:
  explicit StrictBuilder(const StrictOptions& options) : options_(options) {}

  Value root;
  std::string error;

  bool null() { return counted() && put(Value(nullptr)); }
  bool boolean(bool b) { return counted() && put(Value(b)); }
  bool number_integer(Value::number_integer_t n) { return counted() && put(Value(n)); }
  bool number_unsigned(Value::number_unsigned_t n) { return counted() && put(Value(n)); }
  bool number_float(Value::number_float_t x, const Value::string_t& /*text*/) {
    return counted() && put(Value(x));
  }
  bool string(Value::string_t& s) { return counted() && put(Value(std::move(s))); }
  bool binary(Value::binary_t& /*bytes*/) {
    error = "binary values are not JSON";
    return false;
  }
  bool start_object(size_t /*elements*/) { return counted() && open(Value::object()); }
  bool key(Value::string_t& k) {
    if (!counted()) return false;
    Value& obj = *stack_.back();
    if (obj.contains(k) && !later_key_wins_here()) {
      error = fmt::format("duplicate key \"{}\"", k);
      return false;
    }
    key_ = k;
    slot_ = &obj[k];
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(size_t /*elements*/) { return counted() && open(Value::array()); }
  bool end_array() { return close(); }
  bool parse_error(size_t position, const std::string& last_token,
                   const nlohmann::json::exception& ex) {
    // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
    std::string what = ex.what();
    if (!what.empty() && what.front() == '[') {
      const size_t close = what.find("] ");
      if (close != std::string::npos) what.erase(0, close + 2);
    }
    // The library quotes the bytes it read last ("; last read: '...'", and
    // "number overflow parsing '...'"), which may be a secret of the text (a
    // token in a page's call) or of an answer. The quote goes; a syntax
    // error keeps its line and column, the others get the byte offset.
    const bool has_place = what.starts_with("parse error at line ");
    for (const std::string& quote :
         {"; last read: '" + last_token + "'", " parsing '" + last_token + "'"}) {
      if (const size_t at = what.find(quote); at != std::string::npos) what.erase(at, quote.size());
    }
    if (!has_place) what += fmt::format(" (at byte {})", position);
    // What remains is the library's own words; every error text of the agent
    // is UTF-8.
    error = text::from_utf8_lossy(what);
    return false;
  }

 private:
  Value* place(Value&& v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    Value& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(v));
      return &top.back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  // Counts one more value (or key) against the options' bound.
  bool counted() {
    if (options_.max_values && values_ >= *options_.max_values) {
      error = fmt::format("more than {} values", *options_.max_values);
      return false;
    }
    ++values_;
    return true;
  }
  bool put(Value&& v) {
    place(std::move(v));
    return true;
  }
  bool open(Value&& container) {
    if (stack_.size() >= MAX_DEPTH) {
      error = fmt::format("nesting deeper than {}", MAX_DEPTH);
      return false;
    }
    // The key the new container is placed under: none for the root and for
    // an element of an array.
    std::optional<std::string> under;
    if (!stack_.empty() && stack_.back()->is_object()) under = key_;
    stack_.push_back(place(std::move(container)));
    under_.push_back(std::move(under));
    return true;
  }
  bool close() {
    stack_.pop_back();
    under_.pop_back();
    return true;
  }
  // Whether the innermost open object lies at one of the options' paths.
  bool later_key_wins_here() const {
    for (const auto& path : options_.later_key_wins) {
      if (path.size() + 1 != under_.size()) continue;
      bool same = true;
      for (size_t i = 0; i < path.size() && same; ++i) same = under_[i + 1] == path[i];
      if (same) return true;
    }
    return false;
  }

  const StrictOptions& options_;
  std::vector<Value*> stack_;
  // Parallel to stack_: the key each open container was placed under.
  std::vector<std::optional<std::string>> under_;
  std::string key_;
  Value* slot_ = nullptr;
  size_t values_ = 0;
};

}  // namespace

Result<Value> parse_strict(std::string_view text) { return parse_strict(text, StrictOptions{}); }

Result<Value> parse_strict(std::string_view text, const StrictOptions& options) {
  if (!text::is_valid_utf8(text)) return Error::msg("invalid UTF-8");
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error::msg("unexpected byte-order mark");
  // The JSON library's lexer takes a NUL byte for the end of the input and
  // never looks at what follows it, so "1\0anything" would read as 1. JSON
  // has no place for a raw NUL (in a string it must be escaped).
  if (text.find('\0') != std::string_view::npos) return Error::msg("unexpected NUL byte");
  StrictBuilder builder(options);
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    return Error::msg(e.what());
  }
  if (!ok) return Error::msg(builder.error.empty() ? "invalid JSON" : builder.error);
  return std::move(builder.root);
}

std::string_view kind_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return "a boolean";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
      return "an integer";
    case Value::value_t::number_float:
      return "a number";
    case Value::value_t::string:
      return "text";
    case Value::value_t::array:
      return "an array";
    case Value::value_t::object:
      return "an object";
    default:
      return "a value";
  }
}

Result<Object> Object::of(const Value& v) {
  if (!v.is_object()) return detail::type_error("an object", v);
  return Object(&v);
}

const Value* Object::find(std::string_view key) const {
  const auto it = v_->find(key);
  return it == v_->end() ? nullptr : &*it;
}

Result<Array> Array::of(const Value& v) {
  if (!v.is_array()) return detail::type_error("an array", v);
  return Array(&v);
}

namespace detail {

Error type_error(std::string_view want, const Value& v) {
  return Error::fmt("expected {}, found {}", want, kind_name(v));
}

Result<uint64_t> read_unsigned(const Value& v, uint64_t max) {
  // Only a JSON integer that is not negative: a number written with a
  // fraction or exponent, "-0", or an integer beyond 64 bits (which the
  // parser keeps as a float) is refused.
  if (!v.is_number_unsigned()) {
    return Error::fmt("expected an integer from 0 to {}, found {}", max, kind_name(v));
  }
  const uint64_t u = v.get<uint64_t>();
  if (u > max) return Error::fmt("expected an integer from 0 to {}, found {}", max, u);
  return u;
}

Result<int64_t> read_signed(const Value& v, int64_t min, int64_t max) {
  const auto range = [&](const auto& found) {
    return Error::fmt("expected an integer from {} to {}, found {}", min, max, found);
  };
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(max)) return range(u);
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) {
    const int64_t s = v.get<int64_t>();
    if (s < min || s > max) return range(s);
    return s;
  }
  return range(kind_name(v));
}

}  // namespace detail
}  // namespace fw::json
