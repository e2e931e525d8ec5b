# quillmote-companion: the app's entry, its launch modes and the window (output build/bin). The application
# type is a library of its own so that tests can reach its launch-mode decision.
add_library(quillmote_app STATIC ${CMAKE_CURRENT_SOURCE_DIR}/quillmote_companion.cpp)
target_link_libraries(quillmote_app PUBLIC
  quillmote_window quillmote_companion quillmote_hid quillmote_platform_linux Qt6::Gui Qt6::Widgets)

add_executable(quillmote-companion ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
target_link_libraries(quillmote-companion PRIVATE quillmote_app quillmote_platform_process quillmote_version)
