# The ALSA device backend of the waveform-audio stand-in. Its headers are
# needed to build; the library itself is loaded at run time, the first time
# an ALSA device is used, so nothing links it.
find_package(ALSA REQUIRED)
target_include_directories(VEKWin32 PRIVATE ${ALSA_INCLUDE_DIRS})
target_link_libraries(VEKWin32 PRIVATE ${CMAKE_DL_LIBS})
