# The module agreement's version, derived from the text of what the programs and the modules share, so that no
# change to it can leave the number as it was. Used by platform/CMakeLists.txt and by the script test
# tests/unit/platform/module_abi_version_test.cmake; works in script mode too.
#
# The agreement is linux/module_abi.hpp, the platform headers of the classes it names (the interfaces its
# factories make), and every project header those include in turn (the types they pass). A class it names
# that no platform/*.hpp defines stops the configure: a number that left it out could miss its changes.

# quillmote_module_abi_headers(SOURCE_DIR OUT): OUT is the sorted list of those headers, relative to
# SOURCE_DIR (the tree's root).
function(quillmote_module_abi_headers source_dir out)
  # A header added later may define a class named later: the configure looks again when the folder changes.
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB platform_headers RELATIVE ${source_dir} ${source_dir}/platform/*.hpp)
  else()
    file(GLOB platform_headers RELATIVE ${source_dir} CONFIGURE_DEPENDS ${source_dir}/platform/*.hpp)
  endif()
  file(STRINGS ${source_dir}/platform/linux/modules/module_abi.hpp declared REGEX "^class [A-Za-z_][A-Za-z0-9_]*;")
  set(headers platform/linux/modules/module_abi.hpp)
  foreach(declaration IN LISTS declared)
    string(REGEX REPLACE "^class ([A-Za-z0-9_]+);.*" "\\1" name "${declaration}")
    set(defining "")
    foreach(header IN LISTS platform_headers)
      file(STRINGS ${source_dir}/${header} found REGEX "^class ${name}( |$)")
      if(found)
        set(defining ${header})
        break()
      endif()
    endforeach()
    if(NOT defining)
      message(FATAL_ERROR "platform/linux/modules/module_abi.hpp names class ${name}, which no platform/*.hpp defines")
    endif()
    list(APPEND headers ${defining})
  endforeach()
  # Follows the project's own includes ("folder/file.hpp", from the root) until nothing new comes.
  set(pending ${headers})
  while(pending)
    list(POP_FRONT pending header)
    file(STRINGS ${source_dir}/${header} includes REGEX "^#include \"[^\"]+\"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" included "${line}")
      if(EXISTS ${source_dir}/${included} AND NOT included IN_LIST headers)
        list(APPEND headers ${included})
        list(APPEND pending ${included})
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES headers)
  list(SORT headers)
  set(${out} ${headers} PARENT_SCOPE)
endfunction()

# quillmote_module_abi_version(SOURCE_DIR OUT [OUT_HEADERS]): OUT is a number from 1 to 2^28 taken from the
# SHA-256 of those headers' names and bytes. Any byte counts, a comment's too: a number changed for nothing
# costs nothing, as programs and modules of one build always agree.
function(quillmote_module_abi_version source_dir out)
  quillmote_module_abi_headers(${source_dir} headers)
  set(text "")
  foreach(header IN LISTS headers)
    file(READ ${source_dir}/${header} content HEX)
    string(APPEND text "${header}\n${content}\n")
  endforeach()
  string(SHA256 digest "${text}")
  string(SUBSTRING ${digest} 0 7 leading)
  math(EXPR number "0x${leading} + 1")
  set(${out} ${number} PARENT_SCOPE)
  if(ARGC GREATER 2)
    set(${ARGV2} ${headers} PARENT_SCOPE)
  endif()
endfunction()
