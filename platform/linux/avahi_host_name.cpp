// Asks avahi-daemon for its host name over a short-lived client on a private simple poll.
#include "platform/linux/avahi_host_name.hpp"

#include <avahi-client/client.h>
#include <avahi-common/simple-watch.h>

#include <memory>

#include "platform/linux/process_host_name.hpp"

namespace quillmote {

namespace {

struct PollFree {
  void operator()(AvahiSimplePoll* poll) const { avahi_simple_poll_free(poll); }
};
struct ClientFree {
  void operator()(AvahiClient* client) const { avahi_client_free(client); }
};

// Without AVAHI_CLIENT_NO_FAIL the client connects at once or fails at once, so no callback state matters.
void ignoreState(AvahiClient*, AvahiClientState, void*) {}

}  // namespace

std::optional<std::string> AvahiHostName::localHostName() {
  const std::unique_ptr<AvahiSimplePoll, PollFree> poll(avahi_simple_poll_new());
  if (!poll) {
    return std::nullopt;
  }
  int error = 0;
  const std::unique_ptr<AvahiClient, ClientFree> client(avahi_client_new(
      avahi_simple_poll_get(poll.get()), static_cast<AvahiClientFlags>(0), &ignoreState, nullptr, &error));
  if (!client) {
    return std::nullopt;
  }
  const char* name = avahi_client_get_host_name(client.get());
  if (name == nullptr || *name == '\0') {
    return std::nullopt;
  }
  return std::string(name);
}

std::string AvahiHostName::processHostName() {
  return processHostNameText();
}

}  // namespace quillmote
