# What assistive technology finds in the login, hall, room and dialog windows.
zv_add_test(accessibility_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/accessibility_test.cpp
  LIBS zvhall)

# the web panes' content, with an accessibility bus present
find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets)
zv_add_test(web_accessibility_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web_accessibility_test.cpp
  LIBS zvshell zvwebpane zvserverweb Qt6::WebEngineWidgets)
