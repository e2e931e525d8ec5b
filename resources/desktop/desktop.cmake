# Desktop integration: both programs in the binary folder, the launcher entry in applications/, and the icon in
# the hicolor theme, so `cmake --install` gives a menu entry that starts the app.
install(TARGETS quillmote-companion RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET quillmote)
  install(TARGETS quillmote RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillmote-companion.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quillmote-companion.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
