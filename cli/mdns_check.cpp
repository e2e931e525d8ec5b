// The mDNS check of `quillmote serve`: one look-up of the responder's host name on a thread of its own.
#include "cli/mdns_check.hpp"

#include <cstdio>
#include <utility>

#include "platform/host_name.hpp"

namespace quillmote::cli {

namespace {

void toStandardError(const std::string& text) {
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
}

std::string dotLocal(std::string name) {
  const std::string suffix = ".local";
  if (name.size() < suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    name += suffix;
  }
  return name;
}

}  // namespace

std::string mdnsWarning(const std::string& hostName) {
  return "Warning: no mDNS responder answers for " + dotLocal(hostName) +
         " (the tablet will not find this computer: start avahi-daemon).";
}

MdnsCheck::MdnsCheck(HostName& hostName, Warn warn)
    : thread_([&hostName, warn = warn ? std::move(warn) : Warn(toStandardError)] {
        if (!hostName.localHostName()) {
          warn(mdnsWarning(hostName.processHostName()));
        }
      }) {}

MdnsCheck::~MdnsCheck() {
  thread_.join();
}

}  // namespace quillmote::cli
