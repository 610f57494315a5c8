# login, registration and the main hall window, and the program
add_library(zvhall STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/LoginWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MainForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HallEntry.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FileVersion.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StartupHooks.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SysMessage.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SafeBox.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionForm.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/VideoPropertyPage.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UserWindows.cpp)
# the hall pages' link rules, without widgets
add_library(zvhalllinks STATIC ${CMAKE_CURRENT_SOURCE_DIR}/HallLinks.cpp)
target_link_libraries(zvhalllinks PUBLIC zvwebaddress zvfoundation Qt6::Core)
# the disclaimer window alone, for the room window
add_library(zvdeclare STATIC ${CMAKE_CURRENT_SOURCE_DIR}/Declare.cpp)
target_link_libraries(zvdeclare PUBLIC zvfoundation Qt6::Widgets)

target_link_libraries(zvhall PUBLIC zvdeclare zvhalllinks zvwebpane zvmessaging zvmedia zvroomui zvresources zvshell zvdialogs zvupdateui Qt6::Widgets Qt6::WebEngineWidgets)
target_compile_definitions(zvhall PRIVATE ZV_VERSION="${PROJECT_VERSION}.0")

add_executable(Ombrel ${CMAKE_CURRENT_SOURCE_DIR}/Ombrel.cpp)
target_link_libraries(Ombrel PRIVATE zvhall)
add_dependencies(Ombrel Sorvik Vorlane Nembra)
