# Version check, downloads and updater signatures.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)

# without widgets
add_library(zvupdate STATIC HttpClient.cpp VersionCheck.cpp)
target_link_libraries(zvupdate PUBLIC zvupdatesign zvplatform PkgConfig::CURL PkgConfig::PUGIXML)

add_library(zvupdateui STATIC DownloadWindow.cpp)
target_link_libraries(zvupdateui PUBLIC zvupdate zvwebaddress Qt6::Widgets)
set_target_properties(zvupdate PROPERTIES AUTOMOC OFF)
