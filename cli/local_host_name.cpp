// The process host name in its ".local" form.
#include "cli/local_host_name.hpp"

#include <unistd.h>

#include <array>
#include <climits>

namespace quillmote::cli {

std::string asLocalHostName(std::string_view name) {
  constexpr std::string_view suffix = ".local";
  std::string result;
  result.reserve(name.size() + suffix.size());
  // Matching is case-sensitive and works at any position, so "studio.local" keeps a single suffix
  // and an empty name gives ".local".
  while (!name.empty()) {
    if (name.starts_with(suffix)) {
      name.remove_prefix(suffix.size());
    } else {
      result.push_back(name.front());
      name.remove_prefix(1);
    }
  }
  return result.append(suffix);
}

std::string localHostName() {
  // Zero-filled, with the last byte withheld from gethostname, so even a truncated name ends in a
  // null.
  std::array<char, HOST_NAME_MAX + 1> name{};
  if (::gethostname(name.data(), name.size() - 1) != 0) {
    name[0] = '\0';
  }
  return asLocalHostName(name.data());
}

}  // namespace quillmote::cli
