// The fixed texts of the wire protocol's failures.

#include "wire/wire_error.hpp"

namespace quillmote {

std::string_view WireError::message() const noexcept {
  switch (case_) {
    case closed:
      return "The companion closed the connection.";
    case invalid:
      return "The companion returned an invalid message.";
    case timeout:
      return "The companion did not respond.";
    case key:
      return "Check the pairing key on the Mac.";
  }
  return "Check the pairing key on the Mac.";  // unreachable: every case returns above
}

// Every message is a string literal, so its view is NUL-terminated.
const char* WireError::what() const noexcept {
  return message().data();
}

}  // namespace quillmote
