# How the installed programs are linked: against archives of the project's
# libraries, with the C++ runtime built in, whatever the libraries are
# built as. A program then maps none of our shared libraries nor the shared
# C++ runtime, which is most of what it would have resident beyond the
# system's own audio client. Applications still get the shared libraries
# and the unchanged package (VEKInstall.cmake).
#
# In a shared build each library gets a second, static variant from the same
# sources, named <library>Static, used only by the programs: not installed,
# not exported. It takes its compile settings from the shared library at
# generate time, so settings added to the library anywhere reach it too.
# A static build links its own archives.

set(VEK_PROGRAM_LIBRARIES VEKWin32 VEKFramework VEKMMediaAudio)
# On Windows the system's services stand in VEKWin32's place (an interface
# library naming them): there is nothing of ours to build into a program.
if(WIN32)
  list(REMOVE_ITEM VEK_PROGRAM_LIBRARIES VEKWin32)
endif()

# The loader reads every relocation of a program at start, and a position-
# independent program carrying the C++ runtime has thousands of relative
# ones: packed, they take a few hundred bytes instead of some 50 kB resident.
include(CheckLinkerFlag)
check_linker_flag(CXX "LINKER:-z,pack-relative-relocs" VEK_LINKER_PACKS_RELOCS)

# Where the framework's data lies seen from the program's directory; the
# build tree mirrors the install tree, so one value serves both.
file(RELATIVE_PATH _vek_bin_to_data ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_DATADIR})
if(_vek_bin_to_data STREQUAL "")
  set(_vek_bin_to_data ".")
endif()

function(_vek_add_static_variant lib)
  get_target_property(_dir ${lib} SOURCE_DIR)
  get_target_property(_sources ${lib} SOURCES)
  set(_absolute)
  foreach(_s IN LISTS _sources)
    if(_s MATCHES "^\\$<")
      list(APPEND _absolute "${_s}")
    else()
      get_filename_component(_s "${_s}" ABSOLUTE BASE_DIR ${_dir})
      list(APPEND _absolute "${_s}")
    endif()
  endforeach()
  add_library(${lib}Static STATIC ${_absolute})
  set_target_properties(${lib}Static PROPERTIES
    INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${lib},INCLUDE_DIRECTORIES>"
    COMPILE_DEFINITIONS "$<TARGET_PROPERTY:${lib},COMPILE_DEFINITIONS>"
    COMPILE_OPTIONS "$<TARGET_PROPERTY:${lib},COMPILE_OPTIONS>"
    INTERFACE_INCLUDE_DIRECTORIES "$<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>"
    INTERFACE_COMPILE_DEFINITIONS "$<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>")
  # Sections per function and object, so the program's link keeps only
  # what it reaches.
  target_compile_options(${lib}Static PRIVATE -ffunction-sections -fdata-sections)
  # The library's own links, with our libraries swapped for their variants.
  foreach(_kind LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
    get_target_property(_links ${lib} ${_kind})
    if(NOT _links)
      continue()
    endif()
    set(_mapped)
    foreach(_l IN LISTS _links)
      if(_l IN_LIST VEK_PROGRAM_LIBRARIES)
        set(_l ${_l}Static)
      endif()
      list(APPEND _mapped "${_l}")
    endforeach()
    if(_kind STREQUAL "LINK_LIBRARIES")
      target_link_libraries(${lib}Static PRIVATE ${_mapped})
    else()
      target_link_libraries(${lib}Static INTERFACE ${_mapped})
    endif()
  endforeach()
  get_target_property(_deps ${lib} MANUALLY_ADDED_DEPENDENCIES)
  if(_deps)
    add_dependencies(${lib}Static ${_deps})
  endif()
endfunction()

if(BUILD_SHARED_LIBS)
  foreach(_lib IN LISTS VEK_PROGRAM_LIBRARIES)
    _vek_add_static_variant(${_lib})
  endforeach()
  # The framework finds its data relative to the module that holds it, here
  # the program. The library's own value is a property of the source file in
  # its directory, which a target made here does not see, so this is the
  # only definition the variant's source gets.
  target_compile_definitions(VEKFrameworkStatic PRIVATE
    "VEK_FRAMEWORK_LIB_TO_DATA=\"${_vek_bin_to_data}\"")
  # A Windows consumer of the archive must not import from the DLL.
  if(WIN32)
    target_compile_definitions(VEKMMediaAudioStatic PUBLIC VEKMMEDIAAUDIO_STATIC)
  endif()
endif()

# vek_link_program(TARGET): links program TARGET against the library's
# archives with the C++ runtime built in.
function(vek_link_program target)
  if(BUILD_SHARED_LIBS)
    target_link_libraries(${target} PRIVATE VEKMMediaAudioStatic)
  else()
    target_link_libraries(${target} PRIVATE VEKMMediaAudio)
  endif()
  target_link_options(${target} PRIVATE LINKER:--gc-sections)
  if(VEK_LINKER_PACKS_RELOCS)
    target_link_options(${target} PRIVATE LINKER:-z,pack-relative-relocs)
  endif()
  # A sanitizer build keeps the C++ runtime shared: the sanitizer runtimes
  # load its pieces anyway (UBSan's libstdc++, TSan's libgcc_s), and a copy
  # in the program beside them would be a second runtime, part of it
  # exported over the shared one.
  if(NOT VEK_SANITIZE)
    if(NOT VEK_STATIC_CXX_RUNTIME)
      target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
    set_target_properties(${target} PROPERTIES VEK_CXX_RUNTIME_BUILT_IN ON)
  endif()
endfunction()
