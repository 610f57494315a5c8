# System message dialogs: notices, questions, short inputs and the link notice.
add_library(zvdialogs STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageDialogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/MessageDialogs.h)
target_include_directories(zvdialogs PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zvdialogs PUBLIC Qt6::Widgets zvwebaddress zvplatform)
