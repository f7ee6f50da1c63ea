# Windows settings, included by the top-level CMakeLists.txt when the target
# is Windows (the cross build through cmake/mingw-w64-x86_64.cmake).

# The DLLs carry their plain names (VEKMMediaAudio.dll, import library
# VEKMMediaAudio.dll.a), as a Windows application expects them.
set_target_properties(VEKMMediaAudio VEKFramework PROPERTIES
  PREFIX "" IMPORT_PREFIX "")
if(NOT BUILD_SHARED_LIBS)
  target_compile_definitions(VEKMMediaAudio PUBLIC VEKMMEDIAAUDIO_STATIC)
endif()
# The shipped DLL exports what carries VEKMMEDIAAUDIO_API. The tests also
# reach internal classes (the WAV file, the implementation object), as they
# do on Linux, where every symbol is visible: a build with tests exports all.
if(VEK_BUILD_TESTS AND BUILD_SHARED_LIBS)
  target_link_options(VEKMMediaAudio PRIVATE LINKER:--export-all-symbols)
endif()

# The compiler's runtime DLLs beside the programs, so the build tree runs as
# it is (under Wine too) without a search path.
foreach(_dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_dll}
    OUTPUT_VARIABLE _path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${_path}" AND EXISTS "${_path}")
    file(COPY ${_path} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
endforeach()

# GoogleTest for the target, built from its sources.
macro(vek_windows_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(${VEK_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(_t gtest gtest_main)
    target_compile_options(${_t} PRIVATE -w)
    if(NOT TARGET GTest::${_t})
      add_library(GTest::${_t} ALIAS ${_t})
    endif()
  endforeach()
  include(GoogleTest)
endmacro()
