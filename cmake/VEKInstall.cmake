# Installation: the three shared libraries, their public headers, a CMake
# package (find_package(VEKMMediaAudio)) and a pkg-config file.
#
# Installed layout under the prefix:
#   <libdir>/libVEKMMediaAudio.so, libVEKWin32.so, libVEKFramework.so
#   <includedir>/VEKMMediaAudio/           the library's public headers
#   <includedir>/VEKMMediaAudio/platform/  the platform declarations
#   <includedir>/VEKMMediaAudioTesting/    the platform's test interface
#                                          (VEKMMediaAudio::Testing)
#   <docdir>/html                          the API reference, when built
#   <libdir>/cmake/VEKMMediaAudio/         package configuration
#   <libdir>/pkgconfig/VEKMMediaAudio.pc
# Catalogs and resources are installed by the framework's own snippets.

include(CMakePackageConfigHelpers)

set(VEK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VEKMMediaAudio)
set(VEK_INSTALL_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/VEKMMediaAudio)
set(VEK_INSTALL_TESTING_HEADERDIR ${CMAKE_INSTALL_INCLUDEDIR}/VEKMMediaAudioTesting)

# Consumers compile our headers with the language level they were written for.
target_compile_features(VEKMMediaAudio PUBLIC cxx_std_20)

# The test interface of the platform layer: its functions live in VEKWin32,
# its headers under their own root.
add_library(VEKMMediaAudioTesting INTERFACE)
add_library(VEKMMediaAudio::Testing ALIAS VEKMMediaAudioTesting)
set_target_properties(VEKMMediaAudioTesting PROPERTIES EXPORT_NAME Testing)
target_link_libraries(VEKMMediaAudioTesting INTERFACE VEKMMediaAudio)
target_include_directories(VEKMMediaAudioTesting INTERFACE
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/platform/win32/include>
  $<INSTALL_INTERFACE:${VEK_INSTALL_TESTING_HEADERDIR}>)

# Components, for the Debian packages (cmake/VEKPackage.cmake): the shared
# libraries are "runtime", what a build against them needs is "dev".
install(TARGETS VEKMMediaAudio VEKWin32 VEKFramework VEKMMediaAudioTesting
  EXPORT VEKMMediaAudioTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
    NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)

# Platform declarations keep their vekwin32/ subfolder, since VEKWin32.h
# includes them by that relative name. The test interface (the virtual
# device, fault injection) goes to a root of its own, reached only through
# the VEKMMediaAudio::Testing target.
set(_vek_testing_headers VirtualAudio.h FaultInjection.h)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/win32/include/
  DESTINATION ${VEK_INSTALL_HEADERDIR}/platform COMPONENT dev
  FILES_MATCHING PATTERN "*.h"
  PATTERN "VirtualAudio.h" EXCLUDE
  PATTERN "FaultInjection.h" EXCLUDE)
list(TRANSFORM _vek_testing_headers
  PREPEND ${PROJECT_SOURCE_DIR}/platform/win32/include/vekwin32/)
install(FILES ${_vek_testing_headers}
  DESTINATION ${VEK_INSTALL_TESTING_HEADERDIR}/vekwin32 COMPONENT dev)
file(GLOB _vek_framework_headers CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/platform/framework/include/*.h)
install(FILES ${_vek_framework_headers}
  DESTINATION ${VEK_INSTALL_HEADERDIR}/platform COMPONENT dev)

# The library's own public headers: a closed list, so implementation headers
# beside them stay private. Dialog and facade headers are taken when present;
# the glob re-runs at build time, so a header added later is picked up.
set(_vek_public_names
  VEKAudio.h
  VEKMMediaAudioDialog.h
  VEKMMediaAudioAttributesDialog.h
  VEKMMediaAudioPropertiesDialog.h
  VEKAudioDialogMessage.h)
set(_vek_library_headers
  ${PROJECT_SOURCE_DIR}/stream/VEKMMediaAudioStream.h
  ${PROJECT_SOURCE_DIR}/stream/VEKMMediaAudioExport.h
  ${PROJECT_SOURCE_DIR}/stream/VEKMMediaAudioResult.h
  ${PROJECT_SOURCE_DIR}/stream/VEKMMediaAudioAttributesText.h
  ${PROJECT_SOURCE_DIR}/stream/VEKMMediaAudioFileFacts.h)
file(GLOB _vek_candidates CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/dialogs/*.h ${PROJECT_SOURCE_DIR}/facade/*.h)
foreach(_h IN LISTS _vek_candidates)
  get_filename_component(_name ${_h} NAME)
  if(_name IN_LIST _vek_public_names)
    list(APPEND _vek_library_headers ${_h})
  endif()
endforeach()
install(FILES ${_vek_library_headers} DESTINATION ${VEK_INSTALL_HEADERDIR}
  COMPONENT dev)

install(EXPORT VEKMMediaAudioTargets
  NAMESPACE VEKMMediaAudio::
  DESTINATION ${VEK_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(
  ${PROJECT_SOURCE_DIR}/cmake/VEKMMediaAudioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioConfig.cmake
  INSTALL_DESTINATION ${VEK_INSTALL_CMAKEDIR})
# Before 1.0 a minor release may break the interface.
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMinorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioConfig.cmake
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioConfigVersion.cmake
  DESTINATION ${VEK_INSTALL_CMAKEDIR} COMPONENT dev)

# The .pc file finds its prefix relative to itself, so the installed tree
# can be moved (and `cmake --install --prefix` to a scratch dir works).
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VEK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VEK_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH _vek_up /_/${CMAKE_INSTALL_LIBDIR}/pkgconfig /_)
  set(VEK_PC_PREFIX "\${pcfiledir}/${_vek_up}")
  set(VEK_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VEK_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(VEK_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# A program built through the .pc file starts without a library path: its
# Libs carry an rpath to the library folder, unless that is one the loader
# searches anyway (a /usr install: Debian wants no rpath to its own folders).
set(VEK_PC_RPATH "-Wl,-rpath,\${libdir} ")
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES OR
   CMAKE_INSTALL_FULL_LIBDIR IN_LIST CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES)
  set(VEK_PC_RPATH "")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/VEKMMediaAudio.pc.in
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudio.pc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/cmake/VEKMMediaAudioTesting.pc.in
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioTesting.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudio.pc
  ${PROJECT_BINARY_DIR}/cmake/VEKMMediaAudioTesting.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
