# The key set that opens a request (tablet_keys.cpp) as a library of its own: quillmote_net links it, and so
# does the fuzz build, whose clang cannot build net's coroutines under its sanitizers. Included from
# net/CMakeLists.txt and fuzz/CMakeLists.txt.
include_guard(GLOBAL)
add_library(quillmote_tablet_keys STATIC ${CMAKE_CURRENT_LIST_DIR}/tablet_keys.cpp)
target_compile_definitions(quillmote_tablet_keys PUBLIC ASIO_STANDALONE)
target_link_libraries(quillmote_tablet_keys PUBLIC quillmote_wire)
