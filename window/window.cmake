# quillmote_window: the QML window (module Quillmote.Window, loaded from qrc:/Quillmote/Window/CompanionView.qml),
# its C++ bridge and the QR image provider.
add_library(quillmote_window STATIC
  companion_view.cpp
  window_bridge.cpp
  qr_image_provider.cpp
)
set_target_properties(quillmote_window PROPERTIES AUTOMOC ON)
target_link_libraries(quillmote_window
  PUBLIC quillmote_platform Qt6::Quick Qt6::Qml
  PRIVATE quillmote_pairing quillmote_wire Qt6::Gui)

qt_add_qml_module(quillmote_window
  URI Quillmote.Window
  VERSION 1.0
  RESOURCE_PREFIX /
  OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/Quillmote/Window
  NO_PLUGIN
  QML_FILES
    CompanionView.qml
    PairingPanel.qml
    PairingDetails.qml
    PushButton.qml
)
