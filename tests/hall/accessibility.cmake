# What assistive technology finds in the login, hall, room and dialog windows.
zv_add_test(accessibility_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/accessibility_test.cpp
  LIBS zvhall)
