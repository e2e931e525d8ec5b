# The uhid event parser as a library of its own: the platform links it, and so does the fuzz build, which has
# no platform folder. Included from platform/CMakeLists.txt and fuzz/CMakeLists.txt.
include_guard(GLOBAL)
add_library(quillmote_uhid_event_parser STATIC ${CMAKE_CURRENT_LIST_DIR}/uhid_event_parser.cpp)
target_link_libraries(quillmote_uhid_event_parser PUBLIC quillmote_wire)
