// The fixed texts of the wire protocol's failures.

#include "wire/wire_error.hpp"

namespace quillmote {

namespace {
constexpr std::string_view keyText = "Check the pairing key on this computer.";
}  // namespace

std::string_view WireError::message() const noexcept {
  switch (case_) {
    case closed:
      return "The companion closed the connection.";
    case invalid:
      return "The companion returned an invalid message.";
    case timeout:
      return "The companion did not respond.";
    case key:
      return keyText;
  }
  return keyText;  // unreachable: every case returns above
}

// Every message is a string literal, so its view is NUL-terminated.
const char* WireError::what() const noexcept {
  return message().data();
}

}  // namespace quillmote
