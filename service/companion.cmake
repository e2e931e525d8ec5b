# quillmote_companion: the Companion controller, its key handling and the hand-off to the exchange.
add_library(quillmote_companion STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/companion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/companion_key.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/companion.hpp
)
target_link_libraries(quillmote_companion PUBLIC quillmote_net quillmote_backend quillmote_platform Qt6::Core)
set_target_properties(quillmote_companion PROPERTIES AUTOMOC ON)
