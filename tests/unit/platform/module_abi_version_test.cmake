# cmake -DSOURCE_DIR=<root> -DGENERATED=<build>/generated/quillmote/module_abi_version.hpp -DWORK_DIR=<dir>
#       -P module_abi_version_test.cmake
# The module agreement's version (platform/linux/modules/module_abi_version.cmake) against copies of the tree's
# headers: each header of the agreement moves it, a header outside leaves it, a class newly named in
# module_abi.hpp brings its header in, and one that no header defines stops the configure. Each number is
# computed in a cmake of its own, which this script runs as itself with COMPUTE_IN set.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../../platform/linux/modules/module_abi_version.cmake)

if(DEFINED COMPUTE_IN)
  quillmote_module_abi_version(${COMPUTE_IN} version headers)
  message("version=${version}")
  message("headers=${headers}")
  return()
endif()

# version and headers of the tree at root; failed is the configure's error, empty when it worked.
function(compute root)
  execute_process(COMMAND ${CMAKE_COMMAND} -DCOMPUTE_IN=${root} -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX MATCH "version=([0-9]+)" _ "${err}")
  set(version ${CMAKE_MATCH_1} PARENT_SCOPE)
  string(REGEX MATCH "headers=([^\n]*)" _ "${err}")
  set(headers "${CMAKE_MATCH_1}" PARENT_SCOPE)
  if(status EQUAL 0)
    set(failed "" PARENT_SCOPE)
  else()
    set(failed "${err}" PARENT_SCOPE)
  endif()
endfunction()

set(failures 0)
# Counts a failure unless the if() condition, given as its text, holds.
function(check condition what)
  cmake_language(EVAL CODE "if(${condition})\n set(held TRUE)\nelse()\n set(held FALSE)\nendif()")
  if(NOT held)
    message("FAILED: ${what}")
    math(EXPR count "${failures} + 1")
    set(failures ${count} PARENT_SCOPE)
  endif()
endfunction()

# A fresh copy of the headers the agreement may draw on.
set(copy ${WORK_DIR}/tree)
function(fresh_copy)
  file(REMOVE_RECURSE ${copy})
  file(GLOB platform_headers ${SOURCE_DIR}/platform/*.hpp)
  file(GLOB wire_headers ${SOURCE_DIR}/wire/*.hpp)
  file(COPY ${platform_headers} DESTINATION ${copy}/platform)
  file(COPY ${SOURCE_DIR}/platform/linux/modules/module_abi.hpp DESTINATION ${copy}/platform/linux/modules)
  file(COPY ${wire_headers} DESTINATION ${copy}/wire)
endfunction()

# The tree's own number, which the build's generated header holds.
compute(${SOURCE_DIR})
set(source_version ${version})
set(agreement ${headers})
check("NOT failed" "the source tree's number: ${failed}")
file(STRINGS ${GENERATED} generated REGEX "moduleAbiVersion = ${source_version};")
check(generated "${GENERATED} holds ${source_version}")
foreach(expected platform/linux/modules/module_abi.hpp platform/resolve_apps.hpp platform/keychain.hpp wire/bytes.hpp)
  check("expected IN_LIST agreement" "${expected} is part of the agreement (${agreement})")
endforeach()

fresh_copy()
compute(${copy})
check("version EQUAL source_version" "a copy gives the tree's number (${version}, not ${source_version})")

# header, whether a change to it moves the number.
set(cases
  "platform/linux/modules/module_abi.hpp|yes"
  "platform/accessibility_tree.hpp|yes"
  "platform/accessibility_trust.hpp|yes"
  "platform/key_poster.hpp|yes"
  "platform/keychain.hpp|yes"
  "platform/resolve_apps.hpp|yes"
  "wire/bytes.hpp|yes"
  "platform/host_name.hpp|no"
  "platform/pasteboard.hpp|no"
  "platform/virtual_hid.hpp|no"
  "wire/deck_records.hpp|no")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 header)
  list(GET fields 1 moves)
  fresh_copy()
  file(APPEND ${copy}/${header} "struct AddedMember {\n  int added;\n};\n")
  compute(${copy})
  check("NOT failed" "${header} changed: ${failed}")
  if(moves)
    check("NOT version EQUAL source_version" "a change to ${header} moves the number (still ${version})")
  else()
    check("version EQUAL source_version" "a change to ${header} leaves the number (${version}, not ${source_version})")
  endif()
endforeach()

# A class newly named in module_abi.hpp brings in the header that defines it.
fresh_copy()
file(READ ${copy}/platform/linux/modules/module_abi.hpp text)
string(REPLACE "class ResolveApps;" "class ResolveApps;\nclass Pasteboard;" text "${text}")
file(WRITE ${copy}/platform/linux/modules/module_abi.hpp "${text}")
compute(${copy})
set(named_version ${version})
check("\"platform/pasteboard.hpp\" IN_LIST headers" "a class named in module_abi.hpp brings its header in (${headers})")
file(APPEND ${copy}/platform/pasteboard.hpp "struct AddedMember {};\n")
compute(${copy})
check("NOT version EQUAL named_version" "a change to a newly named class's header moves the number")

# A class that no platform header defines.
fresh_copy()
string(REPLACE "class ResolveApps;" "class ResolveApps;\nclass NowhereDefined;" text "${text}")
file(WRITE ${copy}/platform/linux/modules/module_abi.hpp "${text}")
compute(${copy})
string(FIND "${failed}" "names class NowhereDefined," said)
check("said GREATER -1" "a class no header defines stops the configure (${failed})")

file(REMOVE_RECURSE ${WORK_DIR})
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} checks failed")
endif()
message("the module agreement's version follows its headers: ${source_version}")
