# Run by `cmake --install`: writes the menu entry for the installed program and installs it.
# Exec is quoted as desktop entries quote an argument, so any prefix works (spaces included).
include(${CMAKE_CURRENT_LIST_DIR}/check-install-prefix.cmake)
set(_exec "${CMAKE_INSTALL_PREFIX}/bin/${CONF_BINARY}")
string(REPLACE "\\" "\\\\\\\\" _exec "${_exec}")
string(REPLACE "\"" "\\\"" _exec "${_exec}")
string(REPLACE "`" "\\`" _exec "${_exec}")
string(REPLACE "$" "\\$" _exec "${_exec}")
string(REPLACE "%" "%%" _exec "${_exec}")
set(PARLOVA_DESKTOP_EXEC "\"${_exec}\"")
configure_file(${PARLOVA_DESKTOP_TEMPLATE} ${PARLOVA_DESKTOP_OUT} @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES ${PARLOVA_DESKTOP_OUT})
