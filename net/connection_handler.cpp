// See connection_handler.hpp.
#include "net/connection_handler.hpp"

namespace quillmote {

TcpListener::ConnectionHandler connectionHandler(std::shared_ptr<const net::TabletKeys> keys,
                                                 RequestHandler handler,
                                                 std::shared_ptr<const ContactObserver> observer,
                                                 std::shared_ptr<net::RequestsInFlight> inFlight) {
  return [keys = std::move(keys), handler = std::move(handler), observer = std::move(observer),
          inFlight = std::move(inFlight)](asio::ip::tcp::socket socket) {
    // The socket is moved because it cannot be copied and has one owner; the captures are passed
    // without a move, since this same closure runs again for the next connection and must still
    // hold them.
    net::serve(std::move(socket), keys, handler, observer, inFlight);
  };
}

}  // namespace quillmote
