find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

zv_add_test(message_dialogs_tests LABEL ui NO_MAIN
  SOURCES message_dialogs_test.cpp
  LIBS zvdialogs Qt6::Test)
