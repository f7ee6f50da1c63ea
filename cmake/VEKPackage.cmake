# Debian packages, made with CPack from the install rules:
#   cmake -S . -B build/deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#     -DCMAKE_INSTALL_PREFIX=/usr
#   cmake --build build/deb --target all docs
#   (cd build/deb && cpack -G DEB)
# The prefix must be /usr at configure time: only then does GNUInstallDirs
# give the libraries Debian's multiarch folder (lib/<triplet>), and that
# folder is compiled into the framework's data lookup.
#
# One package per install component:
#   libvekmmediaaudio0     runtime: the three shared libraries, catalogs
#                          and resources
#   libvekmmediaaudio-dev  dev: headers, the .so links, the CMake package
#                          and the pkg-config files
#   vekaudio               tools: vekaudio, vekaudio-dialogs, the manual
#                          page, bash completion
#   libvekmmediaaudio-doc  docs: the API reference
# Depends come from the binaries (dpkg-shlibdeps, in dpkg-dev), and between
# the packages from the component dependencies, at the exact version.

set(VEK_PACKAGE_MAINTAINER "VEKMMediaAudio developers <vekmmediaaudio@example.org>"
  CACHE STRING "Maintainer field of the Debian packages")

set(_vek_deb_runtime libvekmmediaaudio${PROJECT_VERSION_MAJOR})
set(_vek_deb_dev libvekmmediaaudio-dev)
set(_vek_deb_tools vekaudio)
set(_vek_deb_docs libvekmmediaaudio-doc)

# Every Debian package carries its copyright file and changelog under
# /usr/share/doc/<package>/. Installed only when CPack asks for the
# component, not by a plain `cmake --install`.
find_program(VEK_GZIP gzip)
set(_vek_changelog ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
if(VEK_GZIP)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
  # -n: no name or time stamp in the archive, so it is reproducible.
  execute_process(COMMAND ${VEK_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
    OUTPUT_FILE ${_vek_changelog})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
endif()
foreach(_component runtime dev tools docs)
  set(_package ${_vek_deb_${_component}})
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
    COMPONENT ${_component} EXCLUDE_FROM_ALL)
  if(VEK_GZIP)
    install(FILES ${_vek_changelog}
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package}
      COMPONENT ${_component} EXCLUDE_FROM_ALL)
  endif()
endforeach()

# The API reference registered with the system's documentation index.
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/doc-base
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base RENAME ${_vek_deb_docs}
  COMPONENT docs EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME vekmmediaaudio)
set(CPACK_PACKAGE_VENDOR "VEKMMediaAudio developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VEK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools docs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries, needed by binaries of another of our packages, are
# found in the build tree; their Depends come from the component links.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_LIBDIR})
# A shlibs file and the ldconfig trigger for the library packages.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# The loader cache is refreshed by dpkg's ldconfig trigger, as debhelper
# does it, not by ldconfig calls in maintainer scripts, which CPack would
# write unless scripts of ours take their place.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/cmake/debian/triggers
  ${PROJECT_SOURCE_DIR}/cmake/debian/postinst
  ${PROJECT_SOURCE_DIR}/cmake/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_vek_deb_runtime})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# ALSA is loaded when first used (the sound server's client is linked), so
# no binary names it: the PCMs of -D and the fallback without a server.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS libasound2)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "PCM WAV playback and recording library
VEKMMediaAudio plays and records uncompressed PCM WAV files through the
sound server or ALSA, and offers a player/recorder dialog and a file
properties dialog. This package holds the shared libraries (the library,
its Windows-service layer and its application framework), the message
catalogs and the dialog resources.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${_vek_deb_dev})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION "PCM WAV playback and recording library - development files
VEKMMediaAudio plays and records uncompressed PCM WAV files through the
sound server or ALSA, and offers audio dialogs. This package holds the
C++20 headers, the CMake package (find_package(VEKMMediaAudio)), the
pkg-config files and the platform's test interface with its virtual
sound device.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${_vek_deb_tools})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_TOOLS_PACKAGE_RECOMMENDS libasound2)
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "play, record and describe WAV files from a terminal
vekaudio plays, records and describes uncompressed PCM WAV files through
the VEKMMediaAudio library, with a progress line and keys on a terminal,
and opens the library's player, recorder and properties dialogs in
windows (vekaudio-dialogs, with Qt 6).")

set(CPACK_DEBIAN_DOCS_PACKAGE_NAME ${_vek_deb_docs})
set(CPACK_DEBIAN_DOCS_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOCS_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOCS_DESCRIPTION "PCM WAV playback and recording library - API reference
VEKMMediaAudio plays and records uncompressed PCM WAV files through the
sound server or ALSA, and offers audio dialogs. This package holds the
reference of its installed headers in HTML.")

# cpack refuses a build that was not configured for Debian's paths.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/debian/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@CMAKE_INSTALL_PREFIX@" STREQUAL "/usr")
  message(FATAL_ERROR "this build installs into @CMAKE_INSTALL_PREFIX@; "
    "configure it with -DCMAKE_INSTALL_PREFIX=/usr to make Debian packages")
endif()
]] @ONLY)

include(CPack)
