# groff -man -ww -z PAGE: every warning enabled, output discarded; a
# warning on standard error fails the test (groff itself exits 0).
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE _rc ERROR_VARIABLE _err)
if(NOT _rc EQUAL 0 OR NOT _err STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} (exit ${_rc}):\n${_err}")
endif()
message("${PAGE} renders without warnings")
