zv_add_test(login_window_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/login_window_test.cpp
  LIBS zvhall)
