# Tests of the chat input's pickers and dialogs.
zv_add_test(chat_tools_logic_tests LABEL unit
  SOURCES chat_tools_logic_test.cpp
  LIBS zvroom)

zv_add_test(chat_tools_tests LABEL ui NO_MAIN
  SOURCES chat_tools_test.cpp
  LIBS zvroomui)
