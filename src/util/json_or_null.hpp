#pragma once
// An optional value written as JSON: the value itself, or null when there is
// none, as the service's bodies, the pages' records and the settings file
// write an absent field.

#include <nlohmann/json.hpp>
#include <optional>

namespace fw::json {

/// The value as a `Json` (nlohmann::json or nlohmann::ordered_json), or null.
template <typename Json = nlohmann::json, typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace fw::json
