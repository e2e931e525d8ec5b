#pragma once
// A failed system call's errno as an error, and the retry of a call a signal interrupted: the one way every
// folder turns errno into an error. Header only, no state; safe on any thread (errno is per thread).

#include <cerrno>
#include <concepts>
#include <system_error>
#include <type_traits>

namespace quillmote {

// The error of the system call that has just failed on this thread. Its message() is strerror(3)'s text
// ("Broken pipe"), so it may stand in for strerror(errno) in what users read.
[[nodiscard]] inline std::error_code lastSystemError() noexcept {
  return {errno, std::system_category()};
}

// Makes `call` (a system call shaped like read(2): negative with errno set on failure) again for as long as
// it fails with EINTR, and returns its last result; after a failure errno still holds that failure's code.
template <std::invocable Call>
requires std::is_signed_v<std::invoke_result_t<Call>>
[[nodiscard]] std::invoke_result_t<Call> retryInterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace quillmote
