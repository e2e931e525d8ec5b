// The request handler of `quillmote serve`.
#include "cli/request_handler.hpp"

namespace quillmote::cli {

RequestHandler makeRequestHandler() {
  return [](DeckRequest) -> asio::awaitable<DeckReply> {
    co_return DeckReply{.ok = false, .message = "This command is unavailable."};
  };
}

}  // namespace quillmote::cli
