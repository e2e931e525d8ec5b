#pragma once
// Blocking reads of exactly a given count, shared by the load generator and the floor server.

#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace quillmote::bench {

// False when the peer closes or the read fails before size bytes came.
inline bool readAll(int fd, std::uint8_t* data, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd, data + done, size - done);
    if (n <= 0) {
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace quillmote::bench
