# The MATLAB module for Windows (korvanel.mexw32 or korvanel.mexw64), its
# import libraries, and the tests that read its tables and run it under Wine
# beside stand-ins of libmx.dll, libmex.dll and MSRKinectNUI.dll.

# The runtime DLL is named for its word size too: both modules' archives
# unpack into one folder.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KORVANEL_MEX_SUFFIX ".mexw32")
  set(KORVANEL_RUNTIME_DLL "korvanel_runtime_w32")
else()
  set(KORVANEL_MEX_SUFFIX ".mexw64")
  set(KORVANEL_RUNTIME_DLL "korvanel_runtime_w64")
endif()
find_program(KORVANEL_DLLTOOL ${KORVANEL_MINGW_PREFIX}-dlltool REQUIRED)
find_program(KORVANEL_OBJDUMP ${KORVANEL_MINGW_PREFIX}-objdump REQUIRED)

# Import libraries from the definition files: the modules link nothing else
# of the host's; the sensor runtime they bind to when first needed.
set(_import_dir ${CMAKE_BINARY_DIR}/import)
file(MAKE_DIRECTORY ${_import_dir})
set(KORVANEL_IMPORT_LIBRARIES "")
foreach(dll libmx libmex)
  set(_def ${CMAKE_SOURCE_DIR}/platform/windows/${dll}.def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    # 64-bit Windows has one calling convention and no @N decoration.
    file(READ ${_def} _text)
    string(REGEX REPLACE "@[0-9]+" "" _text "${_text}")
    set(_def ${_import_dir}/${dll}.def)
    file(WRITE ${_def} "${_text}")
  endif()
  set(_lib ${_import_dir}/lib${dll}_import.a)
  add_custom_command(OUTPUT ${_lib}
    COMMAND ${KORVANEL_DLLTOOL} --kill-at -d ${_def} -D ${dll}.dll -l ${_lib}
    DEPENDS ${_def} VERBATIM)
  list(APPEND KORVANEL_IMPORT_LIBRARIES ${_lib})
endforeach()
add_custom_target(korvanel_import_libraries DEPENDS ${KORVANEL_IMPORT_LIBRARIES})

# The compiler's runtime goes in statically: a MATLAB user's machine has no
# libstdc++, libgcc or winpthread DLL.
set(KORVANEL_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)

# A MATLAB module NAME.mexw32/.mexw64 in the build folder, from the given
# sources, importing from MATLAB's and the SDK's DLLs only what it uses.
function(korvanel_add_windows_module target name includes)
  add_library(${target} SHARED ${ARGN})
  add_dependencies(${target} korvanel_import_libraries)
  target_include_directories(${target} PRIVATE ${includes})
  target_link_libraries(${target} PRIVATE ${KORVANEL_IMPORT_LIBRARIES})
  target_link_options(${target} PRIVATE ${KORVANEL_STATIC_RUNTIME})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name} PREFIX "" SUFFIX ${KORVANEL_MEX_SUFFIX}
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# The project's runtime, korvanel_runtime_w32/w64.dll beside the modules: playback,
# or the SDK's MSRKinectNUI.dll when that is installed.  Plain exported
# names (--kill-at), stdcall on 32-bit Windows, as the SDK's.
add_library(korvanel_runtime_dll SHARED ${KORVANEL_COMMON_RUNTIME_SOURCES} ${KORVANEL_WINDOWS_RUNTIME_SOURCES})
target_include_directories(korvanel_runtime_dll PRIVATE ${KORVANEL_RUNTIME_INCLUDES})
target_compile_definitions(korvanel_runtime_dll PRIVATE NUI_BUILDING_RUNTIME)
target_link_libraries(korvanel_runtime_dll PRIVATE korvanel_frames)
target_link_options(korvanel_runtime_dll PRIVATE ${KORVANEL_STATIC_RUNTIME} -Wl,--kill-at)
set_target_properties(korvanel_runtime_dll PROPERTIES
  OUTPUT_NAME ${KORVANEL_RUNTIME_DLL} PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The modules' side of it: the runtime's calls, bound when first needed.
add_library(korvanel_runtime_binding STATIC ${KORVANEL_WINDOWS_BINDING_SOURCES})
target_include_directories(korvanel_runtime_binding PUBLIC ${KORVANEL_RUNTIME_INCLUDES})
target_compile_definitions(korvanel_runtime_binding PUBLIC NUI_BOUND_LAZILY
                           PRIVATE KORVANEL_RUNTIME_DLL=L"${KORVANEL_RUNTIME_DLL}.dll")

korvanel_add_windows_module(korvanel_mex korvanel "${KORVANEL_MODULE_INCLUDES}" ${KORVANEL_MODULE_SOURCES})
target_link_libraries(korvanel_mex PRIVATE korvanel_runtime_binding)
add_dependencies(korvanel_mex korvanel_runtime_dll)
set(KORVANEL_MEX_FILE ${CMAKE_BINARY_DIR}/korvanel${KORVANEL_MEX_SUFFIX})
# The helpers' cores, korvanel_<name>_core.mexw32/.mexw64, each a gateway
# over the frames library.
foreach(core ${KORVANEL_HELPER_CORES})
  korvanel_add_windows_module(korvanel_${core}_mex korvanel_${core}_core "${KORVANEL_GATEWAY_INCLUDES}"
                              ${CMAKE_SOURCE_DIR}/helpers/${core}_gateway.cpp)
  target_link_libraries(korvanel_${core}_mex PRIVATE korvanel_frames)
endforeach()
foreach(core ${KORVANEL_RUNTIME_CORES})
  korvanel_add_windows_module(korvanel_${core}_mex korvanel_${core}_core "${KORVANEL_GATEWAY_INCLUDES}"
                              ${CMAKE_SOURCE_DIR}/helpers/${core}_gateway.cpp)
  target_link_libraries(korvanel_${core}_mex PRIVATE korvanel_runtime_binding)
  add_dependencies(korvanel_${core}_mex korvanel_runtime_dll)
endforeach()
korvanel_copy_matlab_files(${CMAKE_BINARY_DIR})

add_test(NAME windows.dll_tables
  COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/check_dll_tables.sh ${KORVANEL_OBJDUMP} ${KORVANEL_MEX_FILE})
add_test(NAME windows.runtime_dll_tables
  COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/check_dll_tables.sh ${KORVANEL_OBJDUMP} ${CMAKE_BINARY_DIR}/${KORVANEL_RUNTIME_DLL}.dll)
foreach(core ${KORVANEL_HELPER_CORES} ${KORVANEL_RUNTIME_CORES})
  add_test(NAME windows.${core}_dll_tables
    COMMAND ${CMAKE_SOURCE_DIR}/tests/wine/check_dll_tables.sh ${KORVANEL_OBJDUMP}
            ${CMAKE_BINARY_DIR}/korvanel_${core}_core${KORVANEL_MEX_SUFFIX})
endforeach()

if(KORVANEL_UNIT_TESTS_UNDER_WINE)
  include(tests/wine/wine_tests.cmake)
endif()
