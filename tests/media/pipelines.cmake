# Publishing and receiving without windows, against the built libraries and a relay that relays
# nothing; and one publisher with two viewers through zvserver's relay.
set(ZV_MEDIA_TESTS ${PROJECT_SOURCE_DIR}/tests/media)
add_library(zvfakerelay MODULE ${ZV_MEDIA_TESTS}/fake_relay.cpp)
set_target_properties(zvfakerelay PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
target_include_directories(zvfakerelay PRIVATE ${PROJECT_SOURCE_DIR})
zv_add_test(media_pipeline_tests LABEL integration
  SOURCES ${ZV_MEDIA_TESTS}/pipelines_test.cpp ${ZV_MEDIA_TESTS}/key_renewal_test.cpp
  LIBS zvmediapipes zvavtestsupport)
add_library(zvsizedcodec MODULE ${ZV_MEDIA_TESTS}/sized_codec.cpp)
set_target_properties(zvsizedcodec PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(media_pipeline_tests zvfakerelay zvthrowingcodec zvsizedcodec Codec Quorra Hadrel Pavimo Ludrex Vorlane)
target_compile_definitions(media_pipeline_tests PRIVATE
  ZV_FAKE_RELAY_PATH="$<TARGET_FILE:zvfakerelay>" ZV_CODEC_PATH="$<TARGET_FILE:Codec>"
  ZV_QUORRA_PATH="$<TARGET_FILE:Quorra>" ZV_HADREL_PATH="$<TARGET_FILE:Hadrel>"
  ZV_PAVIMO_PATH="$<TARGET_FILE:Pavimo>" ZV_LUDREX_PATH="$<TARGET_FILE:Ludrex>"
  ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>" ZV_THROWING_CODEC_PATH="$<TARGET_FILE:zvthrowingcodec>"
  ZV_SIZED_CODEC_PATH="$<TARGET_FILE:zvsizedcodec>")

find_package(Qt6 REQUIRED COMPONENTS Test)
zv_add_test(e2e_av_tests LABEL e2e NO_MAIN
  SOURCES ${PROJECT_SOURCE_DIR}/tests/e2e/av_e2e_test.cpp
  LIBS zvmediaforms zvmediarelay zvavtestsupport Qt6::Test)
add_dependencies(e2e_av_tests zvserver Codec Quorra Hadrel Pavimo Ludrex Vorlane Nembra deployment_data)
target_compile_definitions(e2e_av_tests PRIVATE
  ZV_SERVER_PATH="$<TARGET_FILE:zvserver>" ZV_CODEC_PATH="$<TARGET_FILE:Codec>"
  ZV_QUORRA_PATH="$<TARGET_FILE:Quorra>" ZV_HADREL_PATH="$<TARGET_FILE:Hadrel>"
  ZV_PAVIMO_PATH="$<TARGET_FILE:Pavimo>" ZV_LUDREX_PATH="$<TARGET_FILE:Ludrex>"
  ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>" ZV_NEMBRA_PATH="$<TARGET_FILE:Nembra>"
  ZV_PROGRAM_DIR="$<TARGET_FILE_DIR:zvserver>/")

zv_add_test(media_form_tests LABEL ui NO_MAIN
  SOURCES ${ZV_MEDIA_TESTS}/forms_test.cpp
  LIBS zvmediaforms zvavtestsupport)
add_dependencies(media_form_tests zvfakerelay Codec Quorra Hadrel Pavimo Ludrex Vorlane)
target_compile_definitions(media_form_tests PRIVATE
  ZV_FAKE_RELAY_PATH="$<TARGET_FILE:zvfakerelay>" ZV_CODEC_PATH="$<TARGET_FILE:Codec>"
  ZV_HADREL_PATH="$<TARGET_FILE:Hadrel>" ZV_PAVIMO_PATH="$<TARGET_FILE:Pavimo>"
  ZV_LUDREX_PATH="$<TARGET_FILE:Ludrex>" ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>")

# Sharing the screen: a window on a virtual display of the test's own, through zvserver's relay.
zv_add_test(screen_share_tests LABEL e2e NO_MAIN
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_share_test.cpp ${PROJECT_SOURCE_DIR}/tests/e2e/MovingWindow.cpp
  LIBS zvmediaforms zvmediarelay zvavtestsupport zvavdevices PkgConfig::X11 Qt6::Test)
add_dependencies(screen_share_tests zvserver Codec Quorra Hadrel Pavimo Ludrex Vorlane Nembra deployment_data)
target_compile_definitions(screen_share_tests PRIVATE
  ZV_SERVER_PATH="$<TARGET_FILE:zvserver>" ZV_CODEC_PATH="$<TARGET_FILE:Codec>"
  ZV_QUORRA_PATH="$<TARGET_FILE:Quorra>" ZV_HADREL_PATH="$<TARGET_FILE:Hadrel>"
  ZV_PAVIMO_PATH="$<TARGET_FILE:Pavimo>" ZV_LUDREX_PATH="$<TARGET_FILE:Ludrex>"
  ZV_VORLANE_PATH="$<TARGET_FILE:Vorlane>" ZV_NEMBRA_PATH="$<TARGET_FILE:Nembra>"
  ZV_PROGRAM_DIR="$<TARGET_FILE_DIR:zvserver>/")
