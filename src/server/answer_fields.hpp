#pragma once
// Lenient reading of the service's answers for the pages' records: a field
// that is missing, of another JSON kind or blank is no failure, it just gives
// nothing, so that the pages always receive the same shapes.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "util/json_strict.hpp"

namespace fw::server {

/// The value of `key` when v is a JSON object that has it, else nullptr.
const json::Value* member(const json::Value& v, std::string_view key);

/// The member reached by following `keys` from v, each step through a JSON
/// object, or nullptr when a step is missing or not an object.
const json::Value* member_at(const json::Value& v, std::initializer_list<std::string_view> keys);

/// The JSON text at v trimmed of white space (the Unicode White_Space
/// property), or nothing when v is null, not a JSON text, or blank.
std::optional<std::string> trimmed_text(const json::Value* v);

}  // namespace fw::server
