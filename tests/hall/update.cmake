# Version check, downloads and the download window, against a local web server.
pkg_check_modules(ZV_TEST_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

zv_add_test(update_tests LABEL integration
  SOURCES update_test.cpp
  LIBS zvupdate PkgConfig::ZV_TEST_HTTPLIB)
target_compile_definitions(update_tests PRIVATE ZV_TEST_DEPLOYMENT_KEY="${ZV_UPDATER_PRIVATE_KEY_FILE}")

zv_add_test(download_window_tests LABEL ui NO_MAIN
  SOURCES download_window_test.cpp
  LIBS zvupdateui PkgConfig::ZV_TEST_HTTPLIB)
target_compile_definitions(download_window_tests PRIVATE ZV_TEST_DEPLOYMENT_KEY="${ZV_UPDATER_PRIVATE_KEY_FILE}")
set_target_properties(update_tests download_window_tests PROPERTIES AUTOMOC OFF)
