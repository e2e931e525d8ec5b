// The local host name rule; the pairing hosts (the window's "Pair using", `pair`) build on it.
#include "pairing/mac_host_name.hpp"

#include <string_view>

#include "platform/host_name.hpp"

namespace quillmote {

namespace {

constexpr std::string_view suffix = ".local";

// Every literal, case-sensitive occurrence goes, so "studio.localdomain" loses its ".local" too.
std::string withoutSuffixes(std::string text) {
  for (auto at = text.find(suffix); at != std::string::npos; at = text.find(suffix, at)) {
    text.erase(at, suffix.size());
  }
  return text;
}

}  // namespace

std::string macHostName(HostName& hostName) {
  return macHostName(hostName.localHostName(), hostName);
}

std::string macHostName(const std::optional<std::string>& local, HostName& hostName) {
  if (local) return *local + std::string(suffix);
  return withoutSuffixes(hostName.processHostName()) + std::string(suffix);
}

}  // namespace quillmote
