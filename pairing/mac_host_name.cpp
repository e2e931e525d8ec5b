// Local host name rule shared by the host row, its Copy button and the pairing URL.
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
  if (auto local = hostName.localHostName()) {
    return *local + std::string(suffix);
  }
  return processDotLocal(hostName);
}

std::string processDotLocal(HostName& hostName) {
  return withoutSuffixes(hostName.processHostName()) + std::string(suffix);
}

}  // namespace quillmote
