# Makes a stereo 8 kHz tone of 4000 frames with sox and checks what wavinfo
# reports for it; then checks that a file that is not a WAV file is refused.
if(NOT SOX)
  message("sox not found")
  cmake_language(EXIT 77)
endif()
set(_tone ${WORK}/wavinfo-tone.wav)
set(_text ${WORK}/wavinfo-not-wav.wav)
execute_process(COMMAND ${SOX} -n -r 8000 -b 16 -c 2 ${_tone} synth 0.5 sine 440
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "sox failed")
endif()

execute_process(COMMAND ${WAVINFO} ${_tone} RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
message("${_out}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "wavinfo failed on a valid file (${_rc})")
endif()
foreach(_expect IN ITEMS "8000Hz, 16-bit, Stereo" "frame: +4 bytes"
    "length: +4000 frames, 0\\.500 s")
  if(NOT _out MATCHES "${_expect}")
    message(FATAL_ERROR "expected '${_expect}' in the output")
  endif()
endforeach()

file(WRITE ${_text} "this is not a RIFF file at all, just some text\n")
execute_process(COMMAND ${WAVINFO} ${_text} RESULT_VARIABLE _rc
  OUTPUT_VARIABLE _out ERROR_VARIABLE _out)
message("${_out}")
if(_rc EQUAL 0 OR NOT _out MATCHES "result [1-9]")
  message(FATAL_ERROR "wavinfo accepted a text file")
endif()
file(REMOVE ${_tone} ${_text})
