pkg_check_modules(ZV_LOGIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
zv_add_test(login_window_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/login_window_test.cpp
  LIBS zvhall PkgConfig::ZV_LOGIN_HTTPLIB)

zv_add_test(hall_links_tests LABEL unit
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hall_links_test.cpp
  LIBS zvhalllinks)

zv_add_test(hall_window_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hall_window_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/sys_message_test.cpp
  LIBS zvhall)
# a media relay component that records the relays it is given
add_library(zvfakehallrelay MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fake_relay.cpp)
set_target_properties(zvfakehallrelay PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(hall_window_tests zvfakehallrelay Vorlane)
target_compile_definitions(hall_window_tests PRIVATE
  ZV_FAKE_RELAY_PATH="$<TARGET_FILE:zvfakehallrelay>" ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>")

zv_add_test(hall_dialogs_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hall_dialogs_test.cpp
  LIBS zvhall Qt6::Test)
