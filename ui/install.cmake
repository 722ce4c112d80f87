# The desktop entry and its icon (scalable, and drawn by hand for the small
# sizes); included from ui/CMakeLists.txt.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/slogo.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/slogo.svg DESTINATION share/icons/hicolor/scalable/apps)
foreach(size IN LISTS SLOGO_ICON_SIZES)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/slogo-${size}.png
    DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME slogo.png)
endforeach()
