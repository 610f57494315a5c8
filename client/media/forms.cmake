# The publishing and receive windows: their pipelines over the library bindings, and the widgets.
set(ZV_MEDIA_DIR ${PROJECT_SOURCE_DIR}/client/media)
add_library(zvmediapipes STATIC ${ZV_MEDIA_DIR}/SendPipeline.cpp ${ZV_MEDIA_DIR}/RecvPipeline.cpp)
target_link_libraries(zvmediapipes PUBLIC zvmedia)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(zvmediaforms STATIC ${ZV_MEDIA_DIR}/SendForm.cpp ${ZV_MEDIA_DIR}/RecvForm.cpp)
target_link_libraries(zvmediaforms PUBLIC zvmediapipes zvvideopanel zvfoundation zvdialogs Qt6::Widgets)
