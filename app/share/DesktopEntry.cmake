# Run by `cmake --install`: writes the desktop entry with the path of the program
# as installed (the prefix is known only now) and installs it.
if(IS_ABSOLUTE "${TM_BINDIR}")
  set(bin "${TM_BINDIR}/tallowmere")
else()
  set(bin "${CMAKE_INSTALL_PREFIX}/${TM_BINDIR}/tallowmere")
endif()
# Exec holds the path in double quotes, where \ " ` $ take a backslash; the entry's
# own string escaping then doubles every backslash, and % is written %%.
set(quoted "${bin}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
set(TM_DESKTOP_EXEC "\"${quoted}\"")
string(REPLACE "\\" "\\\\" TM_DESKTOP_TRYEXEC "${bin}")
# Made in a folder of its own for each prefix, so installs side by side never
# write each other's entry.
string(MD5 key "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(entry "${TM_ENTRY_DIR}/${key}/tallowmere.desktop")
configure_file("${TM_ENTRY_IN}" "${entry}" @ONLY)
file(INSTALL "${entry}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${TM_DATADIR}/applications")
