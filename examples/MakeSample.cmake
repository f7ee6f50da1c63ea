# The examples' input: a two-second 440 Hz tone, 22050 Hz, 16-bit, stereo,
# written to each path of the list OUT.
if(NOT SOX)
  message("sox not found")
  cmake_language(EXIT 77)
endif()
list(GET OUT 0 _first)
execute_process(COMMAND ${SOX} -n -r 22050 -b 16 -c 2 ${_first} synth 2 sine 440
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "sox failed (${_rc})")
endif()
foreach(_out IN LISTS OUT)
  if(NOT _out STREQUAL _first)
    file(COPY_FILE ${_first} ${_out})
  endif()
endforeach()
