# quillmote_net: the runtime, connection I/O, the companion's side of an exchange, the listener and the
# tablet's client. Standalone Asio (header-only) with C++20 coroutines.
add_library(quillmote_net STATIC
  ${CMAKE_CURRENT_LIST_DIR}/runtime.cpp
  ${CMAKE_CURRENT_LIST_DIR}/connection_io.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deadline_queue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tcp_listener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_lookup.cpp
  ${CMAKE_CURRENT_LIST_DIR}/request_client.cpp
)
target_compile_definitions(quillmote_net PUBLIC ASIO_STANDALONE)
target_link_libraries(quillmote_net PUBLIC quillmote_wire Threads::Threads)
