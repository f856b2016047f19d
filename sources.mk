# Every source list, include folder and per-target flag, once: read by CMake
# (CMakeLists.txt) and by the Octave package's Makefile (packaging/Makefile),
# paths from the project's root.  One "NAME := values" a line, no
# continuation lines; a NAME ending in _SOURCES or _INCLUDES holds paths.

# The module: gateway, sensor access and conversions, over the host's and
# the runtime's interfaces.
MODULE_SOURCES := gateway/korvanel_gateway.cpp sensor/sensor_streams.cpp sensor/frame_conversion.cpp sensor/frame_conversion_x86.cpp
MODULE_INCLUDES := platform sensor

# The helpers' frame work, one library on plain buffers: registration,
# alignment, upright images, point clouds, the task runner, PNG writing and
# recording a pair.  PNG through libpng where the build has it (not the
# Windows modules), zlib's deflate under the chunks everywhere.
FRAMES_SOURCES := frames/point_cloud.cpp frames/parallel_tasks.cpp frames/file_calls.cpp frames/recording.cpp frames/png_writer_zlib.cpp
FRAMES_LIBPNG_SOURCES := frames/png_writer_libpng.cpp
FRAMES_INCLUDES := frames
# Its loops are vectorised at -O3 whatever the build type, with no
# contraction into fused multiply-adds (aarch64 and newer x86 targets
# contract by default), so that its bits stay those of the Octave code.
FRAMES_FLAGS := -O3 -ffp-contract=off

# The helpers' gateways, one module each over the library:
# korvanel_<name>_core from helpers/<name>_gateway.cpp.
HELPER_CORES := pointcloud align images record
GATEWAY_INCLUDES := platform helpers frames

# The sensor runtimes behind the module's runtime interface.
RUNTIME_INCLUDES := platform runtimes/common
COMMON_RUNTIME_SOURCES := runtimes/common/frame_slots.cpp
SIMULATED_RUNTIME_SOURCES := runtimes/simulated/simulated_sensor.cpp runtimes/simulated/room_scene.cpp
FREENECT_RUNTIME_SOURCES := runtimes/freenect/freenect_sensor.cpp runtimes/freenect/freenect_events.cpp runtimes/freenect/freenect_formats.cpp
