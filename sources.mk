# Every source list, include folder and per-target flag, once: read by CMake
# (CMakeLists.txt) and by the Octave package's Makefile (packaging/Makefile),
# paths from the project's root.  One "NAME := values" a line, no
# continuation lines; a NAME ending in _SOURCES or _INCLUDES holds paths.

# The module: gateway, sensor access and conversions, over the host's and
# the runtime's interfaces.
MODULE_SOURCES := gateway/korvanel_gateway.cpp sensor/sensor_streams.cpp sensor/frame_conversion.cpp sensor/frame_conversion_x86.cpp
MODULE_INCLUDES := platform sensor

# The helpers' frame work, one library on plain buffers: registration,
# alignment, upright images, point clouds, the task runner, PNG writing,
# recording a pair and reading recordings back, scanning (and saving a
# scan to carry on later), and meshes made smaller and written for other
# programs.  PNG through libpng where the
# build has it (not the Windows modules), zlib under the chunks everywhere.
FRAMES_SOURCES := frames/geometry/point_cloud.cpp frames/geometry/depth_reading.cpp frames/support/parallel_tasks.cpp frames/support/task_team.cpp frames/support/task_worker.cpp frames/io/file_calls.cpp frames/io/recording.cpp frames/io/png_writer_zlib.cpp frames/io/png_reader_zlib.cpp frames/io/recording_reader.cpp frames/io/whole_file.cpp frames/io/fusion_file.cpp frames/geometry/rigid_pose.cpp frames/support/host_memory.cpp frames/scan/block_volume.cpp frames/scan/integration.cpp frames/scan/model_view.cpp frames/scan/tracking.cpp frames/scan/mesh.cpp frames/scan/relocalisation.cpp frames/scan/fusion.cpp frames/scan/fusion_live.cpp frames/scan/open_fusions.cpp frames/scenes/synthetic_room.cpp frames/scenes/synthetic_wall.cpp frames/geometry/mesh_normals.cpp frames/geometry/mesh_decimation.cpp frames/io/mesh_files.cpp
FRAMES_LIBPNG_SOURCES := frames/io/png_writer_libpng.cpp frames/io/png_reader_libpng.cpp
FRAMES_INCLUDES := frames
# Its loops are vectorised at -O3 whatever the build type, with no
# contraction into fused multiply-adds (aarch64 and newer x86 targets
# contract by default), so that its bits stay those of the Octave code.
FRAMES_FLAGS := -O3 -ffp-contract=off

# The helpers' gateways, one module each over the library:
# korvanel_<name>_core from helpers/<name>_gateway.cpp.
HELPER_CORES := pointcloud align images record file fuse room mesh
GATEWAY_INCLUDES := platform helpers frames

# The gateways over the sensor runtime's own calls: playback (replay_api.h)
# and each frame's notes, the motor and the LED (sensor_state_api.h):
# korvanel_<name>_core from helpers/<name>_gateway.cpp, linking the runtime.
RUNTIME_CORES := replay frameinfo

# The sensor runtimes behind the module's runtime interface: each plays a
# chosen recording back or hands the calls to its live sensor.
RUNTIME_INCLUDES := platform runtimes/common
COMMON_RUNTIME_SOURCES := runtimes/common/frame_slots.cpp runtimes/common/sensor_state.cpp runtimes/replay/replay_sensor.cpp
SIMULATED_RUNTIME_SOURCES := runtimes/simulated/simulated_sensor.cpp runtimes/simulated/room_scene.cpp
FREENECT_RUNTIME_SOURCES := runtimes/freenect/freenect_sensor.cpp runtimes/freenect/freenect_events.cpp runtimes/freenect/freenect_formats.cpp
# On Windows the live sensor is the SDK's runtime, bound when first needed,
# and the modules bind to the project's runtime (korvanel_runtime.dll) so.
WINDOWS_RUNTIME_SOURCES := runtimes/windows/sdk_sensor.cpp
WINDOWS_BINDING_SOURCES := platform/windows/runtime_binding.cpp
