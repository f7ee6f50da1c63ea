# One step of the package test, run with cmake -P. VEK_STEP selects it:
#   install       install VEK_BUILD into VEK_WORK/prefix (afresh)
#   find_package  configure/build the consumers with find_package, run them
#   pkg_config    compile the consumers through pkg-config alone, run them
#   headers       compile one translation unit per installed header
# The programs run with no library or catalog path set: the installed tree
# must find its libraries and data by itself. Linked statically (VEK_SHARED
# off) a program carries the framework and finds its data relative to
# itself, so there the consumer is told where the catalogs are.
cmake_minimum_required(VERSION 3.25)

set(_prefix ${VEK_WORK}/prefix)
set(_sanitize_flags "")
if(VEK_SANITIZE)
  set(_sanitize_flags "-fsanitize=${VEK_SANITIZE} -fno-omit-frame-pointer")
endif()
set(_clean_env --unset=LD_LIBRARY_PATH --unset=VEK_CATALOG_PATH
  --unset=VEK_RESOURCE_PATH)

function(run_checked)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  message("${_out}")
  if(NOT _rc EQUAL 0)
    string(REPLACE ";" " " _cmd "${ARGN}")
    message(FATAL_ERROR "failed (${_rc}): ${_cmd}")
  endif()
endfunction()

# The program must load our libraries from the prefix, not from the build.
function(check_resolves_from_prefix program)
  if(NOT VEK_SHARED)
    return()
  endif()
  execute_process(COMMAND ldd ${program} OUTPUT_VARIABLE _ldd RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed")
  endif()
  foreach(_lib IN ITEMS VEKMMediaAudio VEKWin32 VEKFramework)
    if(NOT _ldd MATCHES "lib${_lib}\\.so[^\n]* => ${_prefix}/")
      message(FATAL_ERROR "lib${_lib} not resolved from ${_prefix}:\n${_ldd}")
    endif()
  endforeach()
endfunction()

# Runs the consumer in an empty directory, so "x.wav" cannot exist there.
function(run_consumer program)
  set(_dir ${VEK_WORK}/run-${VEK_STEP})
  file(REMOVE_RECURSE ${_dir})
  file(MAKE_DIRECTORY ${_dir})
  set(_env ${_clean_env})
  if(NOT VEK_SHARED)
    list(APPEND _env VEK_CATALOG_PATH=${_prefix}/share/VEKFramework/catalogs)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${_env} ${program}
    WORKING_DIRECTORY ${_dir} RESULT_VARIABLE _rc
    OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
  message("${_out}")
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${program} failed (${_rc})")
  endif()
endfunction()

if(VEK_STEP STREQUAL "install")
  file(REMOVE_RECURSE ${VEK_WORK})
  run_checked(${CMAKE_COMMAND} --install ${VEK_BUILD} --prefix ${_prefix})
  foreach(_f IN ITEMS
      ${VEK_LIBDIR}/cmake/VEKMMediaAudio/VEKMMediaAudioConfig.cmake
      ${VEK_LIBDIR}/cmake/VEKMMediaAudio/VEKMMediaAudioConfigVersion.cmake
      ${VEK_LIBDIR}/pkgconfig/VEKMMediaAudio.pc
      include/VEKMMediaAudio/VEKMMediaAudioStream.h
      include/VEKMMediaAudio/platform/VEKWin32.h
      include/VEKMMediaAudio/platform/vekwin32/WinTypes.h
      include/VEKMMediaAudioTesting/vekwin32/VirtualAudio.h
      include/VEKMMediaAudioTesting/vekwin32/FaultInjection.h
      ${VEK_LIBDIR}/pkgconfig/VEKMMediaAudioTesting.pc)
    if(NOT EXISTS ${_prefix}/${_f})
      message(FATAL_ERROR "not installed: ${_f}")
    endif()
  endforeach()
  # An installed library must not point back into the build tree: it would
  # work here and nowhere else.
  # Everything under include/ keeps to the package's own folders, and the
  # test interface stays out of the application's include path.
  file(GLOB _top RELATIVE ${_prefix}/include ${_prefix}/include/*)
  list(SORT _top)
  if(NOT _top STREQUAL "VEKMMediaAudio;VEKMMediaAudioTesting")
    message(FATAL_ERROR "unexpected entries in include/: ${_top}")
  endif()
  file(GLOB_RECURSE _leaked ${_prefix}/include/VEKMMediaAudio/*VirtualAudio.h
    ${_prefix}/include/VEKMMediaAudio/*FaultInjection.h)
  if(_leaked)
    message(FATAL_ERROR "test interface installed with the library: ${_leaked}")
  endif()
  find_program(_readelf readelf REQUIRED)
  set(_shared_libs VEKMMediaAudio VEKWin32 VEKFramework)
  if(NOT VEK_SHARED)
    set(_shared_libs "")
  endif()
  foreach(_lib IN LISTS _shared_libs)
    set(_so ${_prefix}/${VEK_LIBDIR}/lib${_lib}.so)
    execute_process(COMMAND ${_readelf} -d ${_so} OUTPUT_VARIABLE _dyn
      RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "readelf -d ${_so} failed")
    endif()
    string(FIND "${_dyn}" "${VEK_BUILD}" _at)
    if(NOT _at EQUAL -1)
      message(FATAL_ERROR "${_so} refers to the build tree:\n${_dyn}")
    endif()
  endforeach()
  # Implementation headers stay private.
  foreach(_f IN ITEMS VEKMMediaAudioStreamImpl.h VEKMMediaWavFile.h)
    if(EXISTS ${_prefix}/include/VEKMMediaAudio/${_f})
      message(FATAL_ERROR "private header installed: ${_f}")
    endif()
  endforeach()

elseif(VEK_STEP STREQUAL "find_package" OR VEK_STEP STREQUAL "headers")
  set(_build ${VEK_WORK}/consumer-${VEK_STEP})
  file(REMOVE_RECURSE ${_build})
  set(_check_headers OFF)
  set(_target consumer)
  if(VEK_STEP STREQUAL "headers")
    set(_check_headers ON)
    set(_target header_check)
  endif()
  run_checked(${CMAKE_COMMAND} -S ${VEK_CONSUMER} -B ${_build}
    -G ${VEK_GENERATOR}
    -DCMAKE_CXX_COMPILER=${VEK_CXX}
    -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_PREFIX_PATH=${_prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DVEK_EXPECTED_VERSION=${VEK_VERSION}
    -DCONSUMER_CHECK_HEADERS=${_check_headers}
    "-DCMAKE_CXX_FLAGS=${_sanitize_flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${_sanitize_flags}")
  if(VEK_STEP STREQUAL "find_package")
    list(APPEND _target consumer_testing)
  endif()
  run_checked(${CMAKE_COMMAND} --build ${_build} --target ${_target})
  if(VEK_STEP STREQUAL "find_package")
    foreach(_program IN ITEMS consumer consumer_testing)
      check_resolves_from_prefix(${_build}/${_program})
      run_consumer(${_build}/${_program})
    endforeach()
  endif()

elseif(VEK_STEP STREQUAL "pkg_config")
  find_program(_pkg_config pkg-config REQUIRED)
  set(ENV{PKG_CONFIG_PATH} ${_prefix}/${VEK_LIBDIR}/pkgconfig)
  unset(ENV{PKG_CONFIG_LIBDIR})
  set(_static "")
  if(NOT VEK_SHARED)
    set(_static --static)
  endif()
  foreach(_query IN ITEMS modversion cflags libs variable=libdir)
    execute_process(COMMAND ${_pkg_config} ${_static} --${_query} VEKMMediaAudio
      RESULT_VARIABLE _rc OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "pkg-config --${_query} VEKMMediaAudio failed")
    endif()
    string(REPLACE "=" "_" _key ${_query})
    set(_pc_${_key} "${_out}")
  endforeach()
  if(NOT _pc_modversion STREQUAL VEK_VERSION)
    message(FATAL_ERROR "pkg-config version ${_pc_modversion}, expected ${VEK_VERSION}")
  endif()
  # The .pc file is relocatable: its paths must lead into this prefix.
  file(REAL_PATH ${_pc_variable_libdir} _pc_libdir_real)
  file(REAL_PATH ${_prefix}/${VEK_LIBDIR} _expected_libdir)
  if(NOT _pc_libdir_real STREQUAL _expected_libdir)
    message(FATAL_ERROR "pkg-config libdir ${_pc_libdir_real}, expected ${_expected_libdir}")
  endif()
  separate_arguments(_cflags UNIX_COMMAND "${_pc_cflags}")
  separate_arguments(_libs UNIX_COMMAND "${_pc_libs}")
  separate_arguments(_san UNIX_COMMAND "${_sanitize_flags}")
  set(_exe ${VEK_WORK}/consumer-pkg-config)
  # No rpath of our own: the one in the .pc file's Libs must let the
  # program start from a prefix that is not on the loader's path.
  run_checked(${VEK_CXX} -std=c++20 -Wall -Wextra -Werror ${_san} ${_cflags}
    ${VEK_CONSUMER}/main.cpp -o ${_exe} ${_libs})
  check_resolves_from_prefix(${_exe})
  run_consumer(${_exe})

  # The test interface through its own .pc file.
  execute_process(COMMAND ${_pkg_config} ${_static} --cflags --libs VEKMMediaAudioTesting
    RESULT_VARIABLE _rc OUTPUT_VARIABLE _out OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "pkg-config VEKMMediaAudioTesting failed")
  endif()
  separate_arguments(_testing_flags UNIX_COMMAND "${_out}")
  set(_exe ${VEK_WORK}/consumer-testing-pkg-config)
  run_checked(${VEK_CXX} -std=c++20 -Wall -Wextra -Werror ${_san}
    ${VEK_CONSUMER}/testing.cpp -o ${_exe} ${_testing_flags})
  check_resolves_from_prefix(${_exe})
  run_consumer(${_exe})

else()
  message(FATAL_ERROR "unknown VEK_STEP '${VEK_STEP}'")
endif()
