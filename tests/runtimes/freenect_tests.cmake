# The libfreenect runtime's own tests (included by cmake/octave.cmake): a
# recording stand-in of libfreenect under libfreenect's own library name, in
# a folder of its own, so that found first it takes the real library's
# place; and the runtime's unit tests over it.
find_package(GTest)
set(KORVANEL_FREENECT_STANDIN_DIR ${CMAKE_BINARY_DIR}/freenect-standin)
add_library(freenect_standin SHARED tests/support/recording_freenect.cpp)
target_include_directories(freenect_standin PRIVATE tests/support)
target_link_libraries(freenect_standin PRIVATE PkgConfig::LIBFREENECT)  # for its header only
set_target_properties(freenect_standin PROPERTIES
  OUTPUT_NAME freenect VERSION 0.5 SOVERSION 0.5
  LIBRARY_OUTPUT_DIRECTORY ${KORVANEL_FREENECT_STANDIN_DIR})
target_link_options(freenect_standin PRIVATE -Wl,--as-needed)
if(GTest_FOUND)
  add_executable(freenect_runtime_tests tests/runtimes/freenect_runtime_test.cpp)
  target_include_directories(freenect_runtime_tests PRIVATE platform runtimes/freenect tests/support ${LIBFREENECT_INCLUDE_DIRS})
  # The stand-in first on the library path, so the runtime binds to it.
  target_link_libraries(freenect_runtime_tests PRIVATE freenect_standin nui_runtime GTest::gtest_main)
  set_target_properties(freenect_runtime_tests PROPERTIES BUILD_RPATH "${KORVANEL_FREENECT_STANDIN_DIR};${CMAKE_BINARY_DIR}")
  gtest_discover_tests(freenect_runtime_tests PROPERTIES TIMEOUT 60
                       ENVIRONMENT "LD_LIBRARY_PATH=${KORVANEL_FREENECT_STANDIN_DIR}")
endif()
