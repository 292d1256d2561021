# Run by `cmake --install`: writes the menu entry with the program's full installed path in its
# Exec line, quoted and escaped as desktop entries ask when the path holds reserved characters,
# and installs it. Set before: ZORV_DESKTOP_TEMPLATE, ZORV_DESKTOP_OUTPUT_FOLDER,
# ZORV_INSTALL_BINDIR and ZORV_INSTALL_DATADIR (relative to the prefix).
set(program "${CMAKE_INSTALL_PREFIX}/${ZORV_INSTALL_BINDIR}/zorv-wallpaper-changer")
if(program MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  # Inside quotes a backslash, quote, backquote and dollar take a backslash; then the string
  # escape doubles every backslash.
  string(REPLACE "\\" "\\\\" program "${program}")
  string(REPLACE "\"" "\\\"" program "${program}")
  string(REPLACE "`" "\\`" program "${program}")
  string(REPLACE "$" "\\$" program "${program}")
  string(REPLACE "\\" "\\\\" program "${program}")
  set(program "\"${program}\"")
endif()
string(REPLACE "%" "%%" ZORV_DESKTOP_EXEC "${program}")
# One file per destination, so that two installs of one build folder at once (a package and a
# per-user install) never write each other's entry.
string(MD5 destination "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${ZORV_DESKTOP_OUTPUT_FOLDER}/${destination}/zorv-wallpaper-changer.desktop")
configure_file("${ZORV_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZORV_INSTALL_DATADIR}/applications"
     TYPE FILE FILES "${entry}")
