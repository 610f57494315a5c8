# The device library's binding against the built library, and the video panel.
zv_add_test(devices_binding_tests LABEL integration
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/devices_binding_test.cpp
  LIBS zvmedia zvavtestsupport)
add_dependencies(devices_binding_tests Vorlane Quorra Hadrel)
target_compile_definitions(devices_binding_tests PRIVATE
  ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>"
  ZV_QUORRA_PATH="$<TARGET_FILE:Quorra>"
  ZV_NOT_VORLANE_PATH="$<TARGET_FILE:Hadrel>")

zv_add_test(video_panel_tests LABEL ui NO_MAIN
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/video_panel_test.cpp
  LIBS zvvideopanel zvmedia)
add_dependencies(video_panel_tests Pavimo)
target_compile_definitions(video_panel_tests PRIVATE ZV_PAVIMO_PATH="$<TARGET_FILE:Pavimo>")
