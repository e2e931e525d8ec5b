# The key map (Resolve's default keys and the user's keys.conf, its parser and the key names it reads) as a
# library of its own: the backend and the command-line tool link it, and so does the fuzz build, which has no
# backend. Included from backend/CMakeLists.txt and fuzz/CMakeLists.txt.
include_guard(GLOBAL)
find_file(QUILLMOTE_KEYSYMDEF X11/keysymdef.h REQUIRED)
find_file(QUILLMOTE_XF86KEYSYM X11/XF86keysym.h REQUIRED)
set(keysym_table ${CMAKE_BINARY_DIR}/generated/backend/keysym_table.inc)
execute_process(COMMAND ${CMAKE_COMMAND} -DKEYSYMDEF=${QUILLMOTE_KEYSYMDEF} -DXF86KEYSYM=${QUILLMOTE_XF86KEYSYM}
                        -DOUT=${keysym_table} -P ${CMAKE_CURRENT_LIST_DIR}/keysym_table.cmake
                COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${QUILLMOTE_KEYSYMDEF} ${QUILLMOTE_XF86KEYSYM} ${CMAKE_CURRENT_LIST_DIR}/keysym_table.cmake)
add_library(quillmote_key_map STATIC
  ${CMAKE_CURRENT_LIST_DIR}/keysym_names.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mac_keys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shortcuts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_map.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keys_file.cpp)
target_include_directories(quillmote_key_map PRIVATE ${CMAKE_BINARY_DIR}/generated)
