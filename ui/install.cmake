# The desktop entry and its icon; included from ui/CMakeLists.txt.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/slogo.desktop DESTINATION share/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/slogo.svg DESTINATION share/icons/hicolor/scalable/apps)
