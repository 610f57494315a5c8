find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

zv_add_test(shell_tests LABEL ui NO_MAIN
  SOURCES shell_test.cpp
  LIBS zvshell Qt6::Test)
target_compile_definitions(shell_tests PRIVATE ZV_ASSETS_DIR="${PROJECT_SOURCE_DIR}/assets")
