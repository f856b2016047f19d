# The Octave module build/<preset>/korvanel.mex, its help file beside it, the
# sensor runtime it links, and the end-to-end tests that run it in octave-cli.

find_program(MKOCTFILE mkoctfile REQUIRED)
find_program(OCTAVE_CLI octave-cli REQUIRED)
execute_process(COMMAND ${MKOCTFILE} -p INCFLAGS OUTPUT_VARIABLE _oct_inc OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE OCTAVE_LIB_DIR OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCHALL "-I[^ ]+" _oct_inc_flags "${_oct_inc}")
set(OCTAVE_INCLUDE_DIRS "")
foreach(flag ${_oct_inc_flags})
  string(SUBSTRING "${flag}" 2 -1 dir)
  list(APPEND OCTAVE_INCLUDE_DIRS "${dir}")
endforeach()

# The runtime behind the interface, a shared library as the SDK's is, and
# under one name whichever sensor it drives: libkorvanel_runtime.so, found
# beside the module.
if(KORVANEL_RUNTIME STREQUAL "simulated")
  add_library(nui_runtime SHARED ${KORVANEL_SIMULATED_RUNTIME_SOURCES} ${KORVANEL_COMMON_RUNTIME_SOURCES})
  target_include_directories(nui_runtime PRIVATE ${KORVANEL_RUNTIME_INCLUDES})
  set_target_properties(nui_runtime PROPERTIES OUTPUT_NAME korvanel_runtime)
elseif(KORVANEL_RUNTIME STREQUAL "freenect")
  include(runtimes/freenect/freenect.cmake)
else()
  message(FATAL_ERROR "KORVANEL_RUNTIME must be simulated or freenect, not '${KORVANEL_RUNTIME}'")
endif()
# Playback reads recordings through the frames library, kept inside: the
# helpers' cores carry their own copy, and neither may bind to the other's.
target_link_libraries(nui_runtime PRIVATE korvanel_frames)
target_link_options(nui_runtime PRIVATE "LINKER:--exclude-libs,ALL")
target_compile_definitions(nui_runtime PRIVATE NUI_BUILDING_RUNTIME)
set_target_properties(nui_runtime PROPERTIES
  CXX_VISIBILITY_PRESET hidden
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# An Octave extension module NAME.mex in DIRECTORY, from the given sources,
# finding the libraries it links beside itself.
function(korvanel_add_octave_module target name directory)
  add_library(${target} MODULE ${ARGN})
  target_include_directories(${target} PRIVATE ${KORVANEL_MODULE_INCLUDES} ${OCTAVE_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE KORVANEL_HOST_OCTAVE)
  target_link_directories(${target} PRIVATE ${OCTAVE_LIB_DIR})
  target_link_libraries(${target} PRIVATE octinterp octave)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ".mex"
    CXX_VISIBILITY_PRESET hidden
    LIBRARY_OUTPUT_DIRECTORY ${directory}
    BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
endfunction()

korvanel_add_octave_module(korvanel_octave korvanel ${CMAKE_BINARY_DIR} ${KORVANEL_MODULE_SOURCES})
target_link_libraries(korvanel_octave PRIVATE nui_runtime)
# The helpers' cores, korvanel_<name>_core.mex, each a gateway over the
# frames library.
foreach(core ${KORVANEL_HELPER_CORES})
  korvanel_add_octave_module(korvanel_${core}_octave korvanel_${core}_core ${CMAKE_BINARY_DIR}
                             ${CMAKE_SOURCE_DIR}/helpers/${core}_gateway.cpp)
  target_include_directories(korvanel_${core}_octave PRIVATE ${KORVANEL_GATEWAY_INCLUDES})
  target_link_libraries(korvanel_${core}_octave PRIVATE korvanel_frames)
endforeach()

# The gateway over the runtime's playback calls, in the process's one copy
# of the runtime library, which the module shares.
foreach(core ${KORVANEL_RUNTIME_CORES})
  korvanel_add_octave_module(korvanel_${core}_octave korvanel_${core}_core ${CMAKE_BINARY_DIR}
                             ${CMAKE_SOURCE_DIR}/helpers/${core}_gateway.cpp)
  target_include_directories(korvanel_${core}_octave PRIVATE ${KORVANEL_GATEWAY_INCLUDES})
  target_link_libraries(korvanel_${core}_octave PRIVATE nui_runtime)
endforeach()

korvanel_copy_matlab_files(${CMAKE_BINARY_DIR})

set(KORVANEL_OCTAVE_RUN ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${OCTAVE_CLI} ${CMAKE_BINARY_DIR})
if(KORVANEL_RUNTIME STREQUAL "simulated")
  add_test(NAME octave.shared_cases
           COMMAND ${KORVANEL_OCTAVE_RUN} test_shared_cases ${CMAKE_SOURCE_DIR}/tests/cases/gateway_cases.txt)
  add_test(NAME octave.simulated_frames COMMAND ${KORVANEL_OCTAVE_RUN} test_simulated_frames)
  add_test(NAME octave.help COMMAND ${KORVANEL_OCTAVE_RUN} test_help)
  add_test(NAME octave.images COMMAND ${KORVANEL_OCTAVE_RUN} test_images)
  add_test(NAME octave.helper_errors
           COMMAND ${KORVANEL_OCTAVE_RUN} test_helper_errors ${CMAKE_SOURCE_DIR}/tests/cases/helper_error_cases.txt)
  set_tests_properties(octave.shared_cases octave.simulated_frames octave.help octave.images octave.helper_errors
                       PROPERTIES TIMEOUT 300)
  # The preview in a real window on a virtual X server.
  find_program(OCTAVE_GUI octave REQUIRED)
  add_test(NAME octave.preview
           COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${OCTAVE_GUI} ${CMAKE_BINARY_DIR} test_preview)
  set_tests_properties(octave.preview PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVANEL_TEST_DISPLAY=1")
  # korvanel_fuse's live view, in the same kind of window.
  add_test(NAME octave.fuse_live
           COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_octave.sh ${OCTAVE_GUI} ${CMAKE_BINARY_DIR} test_fuse_live)
  set_tests_properties(octave.fuse_live PROPERTIES TIMEOUT 300 ENVIRONMENT "KORVANEL_TEST_DISPLAY=1")
  add_test(NAME octave.lifecycle
           COMMAND ${KORVANEL_OCTAVE_RUN} test_lifecycle ${CMAKE_SOURCE_DIR}/tests/cases/lifecycle_cases.txt 1000)
  set_tests_properties(octave.lifecycle PROPERTIES TIMEOUT 300)
  # Ctrl-C and quitting, typed into an interactive Octave in a terminal.
  add_test(NAME octave.session
           COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/test_session.sh ${OCTAVE_CLI} ${OCTAVE_GUI} ${CMAKE_BINARY_DIR}
                   loop,preview,quit,fuse)
  set_tests_properties(octave.session PROPERTIES TIMEOUT 300)
  add_test(NAME octave.pointcloud COMMAND ${KORVANEL_OCTAVE_RUN} test_pointcloud)
  add_test(NAME octave.ply COMMAND ${KORVANEL_OCTAVE_RUN} test_ply)
  add_test(NAME octave.mesh COMMAND ${KORVANEL_OCTAVE_RUN} test_mesh)
  add_test(NAME octave.align COMMAND ${KORVANEL_OCTAVE_RUN} test_align)
  add_test(NAME octave.synthetic_scenes COMMAND ${KORVANEL_OCTAVE_RUN} test_synthetic_scenes)
  add_test(NAME octave.record COMMAND ${KORVANEL_OCTAVE_RUN} test_record)
  add_test(NAME octave.replay COMMAND ${KORVANEL_OCTAVE_RUN} test_replay simulated)
  add_test(NAME octave.fuse COMMAND ${KORVANEL_OCTAVE_RUN} test_fuse)
  add_test(NAME octave.fuse_memory COMMAND ${KORVANEL_OCTAVE_RUN} test_fuse_memory)
  add_test(NAME octave.hostile_scan
           COMMAND ${KORVANEL_OCTAVE_RUN} test_hostile_scan ${CMAKE_SOURCE_DIR}/tests/cases/hostile_scan_cases.txt)
  # A scan saved and carried on; the hostile fusion files each refused.
  add_test(NAME octave.fuse_resume COMMAND ${KORVANEL_OCTAVE_RUN} test_fuse_resume)
  add_test(NAME octave.fuse_file
           COMMAND ${KORVANEL_OCTAVE_RUN} test_fuse_file ${CMAKE_SOURCE_DIR}/tests/cases/hostile_fusion_file_cases.txt)
  add_test(NAME octave.trajectory_error COMMAND ${KORVANEL_OCTAVE_RUN} test_trajectory_error)
  add_test(NAME octave.frame_info
           COMMAND ${KORVANEL_OCTAVE_RUN} test_frame_info ${CMAKE_SOURCE_DIR}/tests/cases/frame_info_cases.txt)
  set_tests_properties(octave.frame_info PROPERTIES TIMEOUT 300)
  # Every MATLAB-side file as MATLAB R2015b, the last 32-bit release, reads
  # it: no Octave-only syntax, nothing newer.
  find_program(KORVANEL_PYTHON3 python3 REQUIRED)
  file(GLOB_RECURSE _matlab_files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/matlab/*.m)
  add_test(NAME octave.matlab_portable
           COMMAND ${KORVANEL_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/octave/check_matlab_portable.py ${_matlab_files})
  set_tests_properties(octave.pointcloud octave.ply octave.mesh octave.align octave.record octave.replay octave.fuse
                       octave.hostile_scan octave.fuse_memory octave.trajectory_error PROPERTIES TIMEOUT 300)
  # Every result checked over 10,000 captures (about six minutes at 30 Hz).
  add_test(NAME octave.soak COMMAND ${KORVANEL_OCTAVE_RUN} test_soak)
  # Label "long": `ctest --preset octave -LE long` leaves it and valgrind out.
  set_tests_properties(octave.soak PROPERTIES TIMEOUT 1500 ENVIRONMENT "KORVANEL_TEST_GUARD_SECONDS=1400" LABELS long)
  # The shared cases (a handful of calls of each kind, captures among them)
  # under valgrind's memcheck.
  find_program(VALGRIND valgrind)
  if(VALGRIND)
    add_test(NAME octave.valgrind_cases
             COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/run_valgrind.sh ${OCTAVE_CLI} ${CMAKE_BINARY_DIR}
                     test_shared_cases ${CMAKE_SOURCE_DIR}/tests/cases/gateway_cases.txt)
    set_tests_properties(octave.valgrind_cases PROPERTIES TIMEOUT 1000 LABELS long)
  endif()
elseif(KORVANEL_RUNTIME STREQUAL "freenect")
  # fakenect: libfreenect's drop-in replacement that replays a recording.
  find_path(FAKENECT_DIR libfreenect.so.0.5
    PATHS /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/fakenect /usr/lib/fakenect NO_DEFAULT_PATH REQUIRED)
  add_test(NAME octave.freenect_replay COMMAND ${KORVANEL_OCTAVE_RUN} test_freenect_replay)
  add_test(NAME octave.freenect_shared_cases
           COMMAND ${KORVANEL_OCTAVE_RUN} test_shared_cases ${CMAKE_SOURCE_DIR}/tests/cases/gateway_cases.txt 20)
  add_test(NAME octave.freenect_no_sensor COMMAND ${KORVANEL_OCTAVE_RUN} test_freenect_no_sensor)
  # Playback in the libfreenect runtime, with no sensor there.
  add_test(NAME octave.freenect_playback COMMAND ${KORVANEL_OCTAVE_RUN} test_replay libfreenect)
  set_tests_properties(octave.freenect_playback PROPERTIES TIMEOUT 300)
  set_tests_properties(octave.freenect_replay octave.freenect_shared_cases
                       PROPERTIES ENVIRONMENT "LD_LIBRARY_PATH=${FAKENECT_DIR}")
  # With no sensor the real libfreenect must stay silent.
  set_tests_properties(octave.freenect_no_sensor PROPERTIES FAIL_REGULAR_EXPRESSION "freenect|libusb|Kinect|device")
  set_tests_properties(octave.freenect_replay octave.freenect_shared_cases octave.freenect_no_sensor
                       PROPERTIES TIMEOUT 300)
  include(tests/runtimes/freenect_tests.cmake)
  # The module's life in the host over libfreenect: on the recording
  # stand-in, which logs every open and close, and on fakenect.
  add_test(NAME octave.freenect_lifecycle_standin
           COMMAND ${KORVANEL_OCTAVE_RUN} test_lifecycle ${CMAKE_SOURCE_DIR}/tests/cases/lifecycle_cases.txt 1000)
  set_tests_properties(octave.freenect_lifecycle_standin PROPERTIES TIMEOUT 300 ENVIRONMENT
    "LD_LIBRARY_PATH=${KORVANEL_FREENECT_STANDIN_DIR};KORVANEL_FREENECT_LOG=${CMAKE_BINARY_DIR}/freenect-standin.log")
  add_test(NAME octave.freenect_lifecycle_fakenect
           COMMAND ${KORVANEL_OCTAVE_RUN} test_lifecycle ${CMAKE_SOURCE_DIR}/tests/cases/lifecycle_cases.txt 1000 once)
  set_tests_properties(octave.freenect_lifecycle_fakenect PROPERTIES TIMEOUT 300 ENVIRONMENT "LD_LIBRARY_PATH=${FAKENECT_DIR}")
  add_test(NAME octave.freenect_session
           COMMAND ${CMAKE_SOURCE_DIR}/tests/octave/test_session.sh ${OCTAVE_CLI} octave ${CMAKE_BINARY_DIR} quit)
  set_tests_properties(octave.freenect_session PROPERTIES TIMEOUT 300
                       ENVIRONMENT "LD_LIBRARY_PATH=${FAKENECT_DIR};KORVANEL_FAKENECT_FRAMES=20")
endif()

find_package(GTest QUIET)
if(KORVANEL_RUNTIME STREQUAL "simulated" AND KORVANEL_UNIT_TESTS AND GTest_FOUND)
  add_executable(simulated_sensor_tests tests/runtimes/simulated_sensor_test.cpp runtimes/simulated/room_scene.cpp)
  target_include_directories(simulated_sensor_tests PRIVATE platform runtimes/simulated)
  target_link_libraries(simulated_sensor_tests PRIVATE nui_runtime GTest::gtest_main)
  gtest_discover_tests(simulated_sensor_tests PROPERTIES TIMEOUT 60)
  # Playback behind the runtime's own calls, on copies of the real frame pair.
  add_executable(replay_runtime_tests tests/runtimes/replay_runtime_test.cpp)
  target_include_directories(replay_runtime_tests PRIVATE platform)
  target_compile_definitions(replay_runtime_tests PRIVATE
    KORVANEL_TUM_FRAME_DIR="${CMAKE_SOURCE_DIR}/tests/data/tum-frame")
  target_link_libraries(replay_runtime_tests PRIVATE nui_runtime GTest::gtest_main)
  gtest_discover_tests(replay_runtime_tests PROPERTIES TIMEOUT 60)
endif()
