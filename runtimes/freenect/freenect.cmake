# The libfreenect runtime behind the module (included by cmake/octave.cmake).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBFREENECT REQUIRED IMPORTED_TARGET libfreenect)
# The event loop reads libusb's error codes: its header from pkg-config too.
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
add_library(nui_runtime SHARED ${KORVANEL_FREENECT_RUNTIME_SOURCES} ${KORVANEL_COMMON_RUNTIME_SOURCES})
target_include_directories(nui_runtime PRIVATE ${KORVANEL_RUNTIME_INCLUDES})
target_link_libraries(nui_runtime PRIVATE PkgConfig::LIBFREENECT PkgConfig::LIBUSB)
set_target_properties(nui_runtime PROPERTIES OUTPUT_NAME korvanel_runtime)

