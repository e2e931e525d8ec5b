# Writes the X keysym names and values of X11/keysymdef.h and X11/XF86keysym.h, in the headers' order, to
# ${OUT} as C++ initialisers ({"name", value},), so that key names are read without libX11 (which would also
# read the XKeysymDB file). Run at configure time from key_map.cmake.
set(lines)
foreach(header IN ITEMS ${KEYSYMDEF} ${XF86KEYSYM})
  file(STRINGS ${header} defines REGEX "^#define (XK|XF86XK)_[A-Za-z0-9_]+[ \t]+0x[0-9a-fA-F]+")
  foreach(define IN LISTS defines)
    string(REGEX REPLACE "^#define (XK|XF86XK)_([A-Za-z0-9_]+)[ \t]+(0x[0-9a-fA-F]+).*" "\\1 \\2 \\3" parts
           "${define}")
    string(REPLACE " " ";" parts "${parts}")
    list(GET parts 0 prefix)
    list(GET parts 1 name)
    list(GET parts 2 value)
    if(prefix STREQUAL "XF86XK")
      set(name "XF86${name}")
    endif()
    list(APPEND lines "{\"${name}\", ${value}},")
  endforeach()
endforeach()
list(JOIN lines "\n" body)
file(WRITE ${OUT}.new "// Generated from ${KEYSYMDEF} and ${XF86KEYSYM}.\n${body}\n")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
