# The Linux install (`cmake --install <build> --prefix P`): the program folder P/lib/parlova (the
# executable and its sidecar links; the program finds its sidecars beside itself), the link
# P/bin/parlova, the menu entry P/share/applications/<identifier>.desktop and the icons in every
# size the project draws, P/share/icons/hicolor/<n>x<n>/apps/<identifier>.png. The program's own
# rules are with its target (src/lib); this file holds the desktop's share.
set(PARLOVA_INSTALL_APP_DIR lib/parlova)
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/check-install-prefix.cmake)

# The icon sizes and their drawings (ui/art/svg/icons), rendered to PNG by rsvg-convert.
find_program(PARLOVA_RSVG_CONVERT rsvg-convert REQUIRED)
set(_icon_svgs icon-16 icon-24 32x32 icon-48 icon-64 128x128 128x128@2x icon-512)
set(_icon_sizes 16 24 32 48 64 128 256 512)
set(_icon_pngs)
foreach(svg size IN ZIP_LISTS _icon_svgs _icon_sizes)
  set(_src ${CMAKE_SOURCE_DIR}/ui/art/svg/icons/${svg}.svg)
  set(_png ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${CONF_IDENTIFIER}.png)
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND ${PARLOVA_RSVG_CONVERT} -w ${size} -h ${size} -o ${_png} ${_src}
    DEPENDS ${_src} VERBATIM)
  list(APPEND _icon_pngs ${_png})
endforeach()
add_custom_target(parlova_icons ALL DEPENDS ${_icon_pngs})
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)

# The menu entry names the installed program by its full path, which is known only when installing
# (`--prefix` may differ from the configured prefix), so it is written then, in a build folder of
# its own per destination.
install(CODE "
  set(PARLOVA_DESKTOP_TEMPLATE \"${CMAKE_SOURCE_DIR}/cmake/parlova.desktop.in\")
  string(MD5 _destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(PARLOVA_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/install/\${_destination}/${CONF_IDENTIFIER}.desktop\")
  set(CONF_PRODUCT \"${CONF_PRODUCT}\")
  set(CONF_IDENTIFIER \"${CONF_IDENTIFIER}\")
  set(CONF_BINARY \"${CONF_BINARY}\")
")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/desktop-entry.cmake)
