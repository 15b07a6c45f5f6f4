#pragma once
// Semantic Versioning 2.0.0: reading a version text and ordering versions.
//
// A version is MAJOR.MINOR.PATCH, three numbers without leading zeros, then
// optionally "-" and a pre-release, then optionally "+" and build metadata;
// both are dot-separated identifiers of ASCII letters, digits and "-", none
// empty, and the numeric identifiers of a pre-release have no leading zeros.
// Nothing else is allowed: no "v" in front, no blanks, no missing part.
// Numbers are kept as their digits, so no version is too large to compare.
//
// Order: precedence as the standard defines it (the three numbers; a version
// without pre-release above one with; pre-release identifiers one by one,
// numeric ones numerically and below alphanumeric ones, alphanumeric ones by
// byte order, fewer identifiers below more). Versions of equal precedence are
// then ordered by their build metadata in the same manner, one without below
// one with, so that two versions compare equal only when they are the same
// text.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::semver {

struct Version {
  std::string major, minor, patch;  ///< decimal digits, no leading zeros
  std::vector<std::string> pre_release;
  std::vector<std::string> build;
};

/// The version the text spells exactly, or nothing.
std::optional<Version> parse(std::string_view text);

/// The order described above.
std::strong_ordering compare(const Version& a, const Version& b);

}  // namespace fw::semver
