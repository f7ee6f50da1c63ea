# The ALSA device backend of the waveform-audio stand-in.
find_package(ALSA REQUIRED)
target_link_libraries(VEKWin32 PRIVATE ALSA::ALSA)
