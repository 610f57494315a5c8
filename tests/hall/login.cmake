pkg_check_modules(ZV_LOGIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
zv_add_test(login_window_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/login_window_test.cpp
  LIBS zvhall PkgConfig::ZV_LOGIN_HTTPLIB)

zv_add_test(hall_links_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hall_links_test.cpp
  LIBS zvhall)

zv_add_test(hall_window_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hall_window_test.cpp
  LIBS zvhall)
