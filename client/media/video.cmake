# The device library's binding, and the widget the render and device libraries draw video into.
target_sources(zvmedia PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/AVDevices.cpp)

find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(zvvideopanel STATIC ${CMAKE_CURRENT_SOURCE_DIR}/VideoPanel.cpp)
target_link_libraries(zvvideopanel PUBLIC zvplatform Qt6::Widgets)
