# The Windows test host and stand-ins of libmx.dll, libmex.dll and
# MSRKinectNUI.dll, in a folder of their own (test-host-standins/) so that
# nobody copying the build folder's modules ships them; CTest runs the
# shared case tables through them under Wine.  Windows finds a module's DLLs
# in the folder of the program that loads it, so the modules stay where
# users find them and still load the stand-ins.
set(_test_host_dir ${CMAKE_BINARY_DIR}/test-host-standins)

set(_support ${CMAKE_SOURCE_DIR}/tests/support)
set(_standins libmx libmex MSRKinectNUI)
set(_libmx_sources ${_support}/recording_host_arrays.cpp)
set(_libmex_sources ${_support}/recording_host_session.cpp)
set(_MSRKinectNUI_sources ${_support}/recording_sdk.cpp)
foreach(dll ${_standins})
  add_library(standin_${dll} SHARED ${_${dll}_sources})
  target_include_directories(standin_${dll} PUBLIC ${_support} ${KORVANEL_MODULE_INCLUDES})
  target_compile_definitions(standin_${dll} PRIVATE
    STANDIN_BUILDING_DLL KORVANEL_BUILDING_HOST NUI_BUILDING_RUNTIME)
  # --kill-at: export the plain names a real DLL has, also for stdcall.
  target_link_options(standin_${dll} PRIVATE ${KORVANEL_STATIC_RUNTIME} -Wl,--kill-at)
  set_target_properties(standin_${dll} PROPERTIES
    OUTPUT_NAME ${dll} PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${_test_host_dir})
endforeach()
# An array creation that fails raises the host error, which libmex owns.
target_link_libraries(standin_libmx PRIVATE standin_libmex)

add_executable(wine_host ${CMAKE_SOURCE_DIR}/tests/wine/wine_host.cpp ${_support}/case_runner.cpp ${_support}/case_inputs.cpp)
target_compile_definitions(wine_host PRIVATE STANDIN_USING_DLL)
target_link_libraries(wine_host PRIVATE standin_libmx standin_libmex standin_MSRKinectNUI)
target_link_options(wine_host PRIVATE ${KORVANEL_STATIC_RUNTIME})
set_target_properties(wine_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_test_host_dir})
add_dependencies(wine_host korvanel_mex)

find_program(KORVANEL_WINE wine REQUIRED)
set(_wine ${CMAKE_SOURCE_DIR}/tests/wine/run_wine.sh ${KORVANEL_WINE} ${CMAKE_BINARY_DIR})
foreach(table gateway_cases capture_cases fault_cases)
  add_test(NAME windows.${table}
    COMMAND ${_wine} test-host-standins/wine_host.exe korvanel${KORVANEL_MEX_SUFFIX}
            Z:${CMAKE_SOURCE_DIR}/tests/cases/${table}.txt ${table})
  set_tests_properties(windows.${table} PROPERTIES TIMEOUT 300 RESOURCE_LOCK wineprefix)
endforeach()
# The frame info table through the runtime DLL (its notes of each get) and
# korvanel_frameinfo_core, over the SDK's stand-in.
add_dependencies(wine_host korvanel_frameinfo_mex)
add_test(NAME windows.frame_info_cases
  COMMAND ${_wine} test-host-standins/wine_host.exe korvanel${KORVANEL_MEX_SUFFIX}
          Z:${CMAKE_SOURCE_DIR}/tests/cases/frame_info_cases.txt frame_info_cases korvanel_frameinfo_core${KORVANEL_MEX_SUFFIX})
set_tests_properties(windows.frame_info_cases PROPERTIES TIMEOUT 300 RESOURCE_LOCK wineprefix)

# A Windows test host NAME (tests/wine/NAME.cpp) for one of the helpers'
# cores, the module target MODULE: MATLAB's stand-ins, no SDK.
function(korvanel_add_core_test_host name module)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/tests/wine/${name}.cpp)
  target_compile_definitions(${name} PRIVATE STANDIN_USING_DLL)
  target_include_directories(${name} PRIVATE ${KORVANEL_MODULE_INCLUDES})
  target_link_libraries(${name} PRIVATE standin_libmx standin_libmex)
  target_link_options(${name} PRIVATE ${KORVANEL_STATIC_RUNTIME})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_test_host_dir})
  add_dependencies(${name} ${module})
endfunction()

# korvanel_pointcloud_core against what the Octave code gives for the same
# cases (written by Octave from the helpers alone), and its bad calls.
korvanel_add_core_test_host(wine_pointcloud korvanel_pointcloud_mex)
add_dependencies(wine_pointcloud korvanel_align_mex korvanel_images_mex)
find_program(KORVANEL_OCTAVE_CLI octave-cli REQUIRED)
add_test(NAME windows.pointcloud_cases_written
  COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${KORVANEL_OCTAVE_CLI} ${CMAKE_SOURCE_DIR}/matlab
          write_pointcloud_cases ${CMAKE_BINARY_DIR})
set_tests_properties(windows.pointcloud_cases_written PROPERTIES FIXTURES_SETUP pointcloud_cases TIMEOUT 120)
add_test(NAME windows.pointcloud
  COMMAND ${_wine} test-host-standins/wine_pointcloud.exe korvanel_pointcloud_core${KORVANEL_MEX_SUFFIX}
          korvanel_align_core${KORVANEL_MEX_SUFFIX} korvanel_images_core${KORVANEL_MEX_SUFFIX} pointcloud_nominal.bin pointcloud_no_colour.bin pointcloud_turned.bin)
set_tests_properties(windows.pointcloud PROPERTIES FIXTURES_REQUIRED pointcloud_cases TIMEOUT 300 RESOURCE_LOCK wineprefix)

# korvanel_record_core: two pairs and a refused repeat recorded under Wine
# (the zlib PNG writer, Windows file calls), read back by Octave.
korvanel_add_core_test_host(wine_record korvanel_record_mex)
add_test(NAME windows.record_clean COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_BINARY_DIR}/wine-recording)
set_tests_properties(windows.record_clean PROPERTIES FIXTURES_SETUP wine_recording_clean)
add_test(NAME windows.record
  COMMAND ${_wine} test-host-standins/wine_record.exe korvanel_record_core${KORVANEL_MEX_SUFFIX} wine-recording)
set_tests_properties(windows.record PROPERTIES FIXTURES_REQUIRED wine_recording_clean FIXTURES_SETUP wine_recording
                     TIMEOUT 300 RESOURCE_LOCK wineprefix)
add_test(NAME windows.record_read_back
  COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${KORVANEL_OCTAVE_CLI} ${CMAKE_SOURCE_DIR}/matlab
          check_wine_recording ${CMAKE_BINARY_DIR}/wine-recording)
set_tests_properties(windows.record_read_back PROPERTIES FIXTURES_REQUIRED wine_recording TIMEOUT 120)

# Playback with no SDK runtime anywhere: the host and MATLAB's stand-ins in
# a folder of their own without MSRKinectNUI.dll (Windows looks for it in
# the program's folder and the system's); the folder and what the module
# must give for it written by Octave.
set(_replay_host_dir ${CMAKE_BINARY_DIR}/test-host-replay)
korvanel_add_core_test_host(wine_replay korvanel_replay_mex)
add_dependencies(wine_replay korvanel_mex)
set_target_properties(wine_replay PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${_replay_host_dir})
add_custom_command(TARGET wine_replay POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:standin_libmx> $<TARGET_FILE:standin_libmex> ${_replay_host_dir})
add_test(NAME windows.replay_written
  COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${KORVANEL_OCTAVE_CLI} ${CMAKE_SOURCE_DIR}/matlab
          write_replay_expected ${CMAKE_BINARY_DIR}/wine-replay)
set_tests_properties(windows.replay_written PROPERTIES FIXTURES_SETUP wine_replay TIMEOUT 120)
add_test(NAME windows.replay
  COMMAND ${_wine} test-host-replay/wine_replay.exe korvanel${KORVANEL_MEX_SUFFIX}
          korvanel_replay_core${KORVANEL_MEX_SUFFIX} wine-replay wine-replay/expected.bin)
set_tests_properties(windows.replay PROPERTIES FIXTURES_REQUIRED wine_replay TIMEOUT 300 RESOURCE_LOCK wineprefix)

# korvanel_room_core and korvanel_fuse_core: their rows of the helpers'
# bad-call table, and what they make against the same library built for
# Linux in this run (scan_reference.cpp's file: the room's check pair and a
# short tracked scan).  This build has the cross toolchain only, so the
# reference comes from a sub-build of this same source tree with the
# build machine's compiler, in native/: the project's own CMakeLists.txt
# and sources.mk, so its korvanel_frames is the very library the Linux
# cores link (same sources, same flags), and only that and scan_reference
# are built.  It is built with the modules; BUILD_ALWAYS hands every build
# to it, since it does not see the sources change otherwise (its own build
# is then up to date at once); without the make flags of this build, whose
# job server a command of a rule cannot reach.
include(ExternalProject)
set(_native_dir ${CMAKE_BINARY_DIR}/native)
ExternalProject_Add(native_scan_reference
  SOURCE_DIR ${CMAKE_SOURCE_DIR}
  BINARY_DIR ${_native_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DKORVANEL_UNIT_TESTS=OFF -DKORVANEL_NATIVE_REFERENCE=ON
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS ${CMAKE_COMMAND} --build ${_native_dir} --target scan_reference
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${_native_dir}/scan_reference)
korvanel_add_core_test_host(wine_scan korvanel_fuse_mex)
target_sources(wine_scan PRIVATE ${_support}/case_inputs.cpp)
add_dependencies(wine_scan korvanel_room_mex native_scan_reference)
set(_helper_errors Z:${CMAKE_SOURCE_DIR}/tests/cases/helper_error_cases.txt)
add_test(NAME windows.scan_reference_written
  COMMAND ${_native_dir}/scan_reference ${CMAKE_BINARY_DIR}/scan-reference.bin ${CMAKE_BINARY_DIR}/scan-reference.fusion)
set_tests_properties(windows.scan_reference_written PROPERTIES FIXTURES_SETUP scan_reference TIMEOUT 120)
add_test(NAME windows.room
  COMMAND ${_wine} test-host-standins/wine_scan.exe room korvanel_room_core${KORVANEL_MEX_SUFFIX}
          ${_helper_errors} scan-reference.bin)
add_test(NAME windows.fuse
  COMMAND ${_wine} test-host-standins/wine_scan.exe fuse korvanel_fuse_core${KORVANEL_MEX_SUFFIX}
          korvanel_room_core${KORVANEL_MEX_SUFFIX} ${_helper_errors} scan-reference.bin)
# The core unloaded as clear mex does, a fusion open and its pair fusing:
# back within a second, the fusion's memory freed.
add_test(NAME windows.fuse_unload
  COMMAND ${_wine} test-host-standins/wine_scan.exe unload korvanel_fuse_core${KORVANEL_MEX_SUFFIX} scan-reference.bin)
# The reference's fusion as Linux saved it, carried on by the core: the
# same mesh to the bit, and saved again to the same bytes.
add_test(NAME windows.fuse_resume
  COMMAND ${_wine} test-host-standins/wine_scan.exe resume korvanel_fuse_core${KORVANEL_MEX_SUFFIX} scan-reference.bin
          scan-reference.fusion)
set_tests_properties(windows.room windows.fuse windows.fuse_unload windows.fuse_resume PROPERTIES FIXTURES_REQUIRED scan_reference
                     TIMEOUT 300 RESOURCE_LOCK wineprefix)
