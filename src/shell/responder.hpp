#pragma once
// The answer to one call from a page. A Responder is used exactly once: the
// first resolve() or reject() is delivered, later ones are ignored, and a
// Responder dropped without an answer rejects the call itself, so no page
// promise waits for ever (also when a task fails or is never run). It can be
// moved to any thread; delivery to the page is the framework's business.

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace fw::shell {

/// What a page receives: a JSON value, or an error text (its promise rejects).
/// The value keeps its object keys in the order they were made (a reply whose
/// key order is part of its contract, the status one, say, reaches the page
/// in that order); a plain nlohmann::json converts with its keys sorted.
struct Reply {
  bool ok = true;
  nlohmann::ordered_json value;  ///< when ok
  std::string error;             ///< when not ok

  static Reply success(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  static Reply failure(std::string text) { return {false, nullptr, std::move(text)}; }
};

class Responder {
 public:
  using Deliver = std::function<void(Reply)>;

  /// The text a dropped, unanswered call is rejected with.
  static constexpr const char* DROPPED_TEXT = "the command ended without an answer";

  Responder() = default;
  /// `deliver` is called at most once, on the thread that answers.
  explicit Responder(Deliver deliver);
  ~Responder();
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  /// Answers with a JSON value. Returns false when the call was answered already.
  bool resolve(nlohmann::ordered_json value);
  /// Answers with an error text.
  bool reject(std::string text);
  /// True until the call has been answered (false for a default-made one).
  bool pending() const;

 private:
  bool answer(Reply reply);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace fw::shell
