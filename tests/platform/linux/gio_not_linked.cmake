# Fails when PROGRAM names libgio-2.0 or libgobject-2.0 among the libraries it needs: the desktop
# code loads GIO only when a desktop needs it. Run as cmake -DREADELF=... -DPROGRAM=... -P.
if(NOT READELF)
  find_program(READELF readelf)
endif()
if(NOT READELF)
  message(FATAL_ERROR "readelf (package binutils) was not found")
endif()
execute_process(COMMAND "${READELF}" -d "${PROGRAM}" OUTPUT_VARIABLE dynamic
  RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "readelf -d ${PROGRAM} failed (${status}): ${errors}")
endif()
# Every program needs the C library: without it the section was not read as expected.
if(NOT dynamic MATCHES "\\(NEEDED\\)[^\n]*\\[libc\\.so")
  message(FATAL_ERROR "no libraries read from ${PROGRAM}:\n${dynamic}")
endif()
string(REGEX MATCHALL "\\[lib(gio|gobject)-2\\.0[^]]*\\]" linked "${dynamic}")
if(linked)
  message(FATAL_ERROR "${PROGRAM} needs ${linked}")
endif()
