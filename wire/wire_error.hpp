#pragma once
// The four failures of the wire protocol, each with its fixed user-facing message.
// Thrown by wire/ and net/ operations; a plain value, safe on any thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <string_view>

namespace quillmote {

class WireError final : public std::exception {
 public:
  enum Case { closed, invalid, timeout, key };

  WireError(Case c) noexcept : case_(c) {}  // NOLINT: a case converts to its error

  [[nodiscard]] Case which() const noexcept { return case_; }
  // "The companion closed the connection." and the other fixed texts.
  [[nodiscard]] std::string_view message() const noexcept;
  [[nodiscard]] const char* what() const noexcept override;

  friend bool operator==(const WireError& a, const WireError& b) noexcept { return a.case_ == b.case_; }

 private:
  Case case_;
};

}  // namespace quillmote

template <>
struct std::hash<quillmote::WireError> {
  std::size_t operator()(const quillmote::WireError& e) const noexcept {
    return static_cast<std::size_t>(e.which());
  }
};
