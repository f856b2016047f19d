# Every source list, once: read by CMake (CMakeLists.txt) and by the Octave
# package's Makefile (packaging/Makefile), paths from the project's root.
# One "NAME := files" a line, no continuation lines.
MODULE_SOURCES := gateway/korvanel_gateway.cpp sensor/sensor_streams.cpp sensor/frame_conversion.cpp sensor/frame_conversion_x86.cpp
POINTCLOUD_SOURCES := pointcloud/pointcloud_gateway.cpp pointcloud/point_cloud.cpp pointcloud/parallel_tasks.cpp
RECORD_SOURCES := recording/record_gateway.cpp recording/recording.cpp pointcloud/parallel_tasks.cpp
PNG_LIBPNG_SOURCES := recording/png_writer_libpng.cpp
PNG_ZLIB_SOURCES := recording/png_writer_zlib.cpp
COMMON_RUNTIME_SOURCES := runtimes/common/frame_slots.cpp
SIMULATED_RUNTIME_SOURCES := runtimes/simulated/simulated_sensor.cpp runtimes/simulated/room_scene.cpp
FREENECT_RUNTIME_SOURCES := runtimes/freenect/freenect_sensor.cpp runtimes/freenect/freenect_events.cpp runtimes/freenect/freenect_formats.cpp
