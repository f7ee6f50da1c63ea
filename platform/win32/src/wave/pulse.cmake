# The sound-server backend of the waveform-audio stand-in, on the server's
# client library (linked by path, so the exported targets need nothing found).
find_package(PkgConfig REQUIRED)
pkg_check_modules(VEK_PULSE REQUIRED libpulse)
target_include_directories(VEKWin32 PRIVATE ${VEK_PULSE_INCLUDE_DIRS})
target_link_libraries(VEKWin32 PRIVATE ${VEK_PULSE_LINK_LIBRARIES})
