# Application shell: skin holder, exit dialog, network-line dialog, start-up of translations and
# accessibility.
find_package(Qt6 REQUIRED COMPONENTS DBus)
add_library(zvshell STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/AppStart.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/AppStart.h
  ${CMAKE_CURRENT_SOURCE_DIR}/SkinHolder.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SkinHolder.h
  ${CMAKE_CURRENT_SOURCE_DIR}/ExitDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ExitDialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/SelectNetDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/SelectNetDialog.h)
target_include_directories(zvshell PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zvshell PUBLIC Qt6::Widgets Qt6::DBus zvdialogs zvfoundation zvplatform)
