# quillmote_window: the window in Qt Widgets (CompanionView in a fixed main window), its pairing panel and
# details, and the glue to the platform services.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets)
add_library(quillmote_window STATIC
  companion_view.cpp
  companion_window.cpp
  pairing_details.cpp
  pairing_panel.cpp
  qr_image.cpp
  window_bridge.cpp
  window_roles.cpp
)
set_target_properties(quillmote_window PROPERTIES AUTOMOC ON)
target_link_libraries(quillmote_window
  PUBLIC quillmote_platform Qt6::Widgets
  PRIVATE quillmote_pairing quillmote_wire Qt6::Gui)
