# How the built vekaudio is linked, read from its dynamic section:
#   cmake -DPROGRAM=<vekaudio> -DREADELF=<readelf> -DSTATIC_RUNTIME=ON|OFF -P CheckLinkage.cmake
# It loads none of our shared libraries. With the C++ runtime built in it
# loads no shared C++ runtime either, and exports none of the runtime's
# symbols: a library it loads later (ALSA's plugins) that brings its own
# C++ runtime must keep using that one.
execute_process(COMMAND ${READELF} --wide --dynamic --dyn-syms ${PROGRAM}
  OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "readelf ${PROGRAM} failed: ${_err}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]\n]+\\]" _needed "${_out}")
if(NOT _needed)
  message(FATAL_ERROR "${PROGRAM} has no dynamic section to check")
endif()
set(_faults)
foreach(_n IN LISTS _needed)
  string(REGEX REPLACE "Shared library: \\[(.*)\\]" "\\1" _n "${_n}")
  if(_n MATCHES "^libVEK")
    list(APPEND _faults "loads our shared library ${_n}")
  elseif(STATIC_RUNTIME AND _n MATCHES "^(libstdc\\+\\+|libgcc_s)")
    list(APPEND _faults "loads the shared C++ runtime ${_n}")
  endif()
endforeach()
if(STATIC_RUNTIME)
  # Symbol table rows: Num: Value Size Type Bind Vis Ndx Name; a numeric
  # Ndx means the program defines the symbol.
  string(REGEX MATCHALL "[^\n]+" _lines "${_out}")
  foreach(_l IN LISTS _lines)
    if(_l MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK) +[A-Z]+ +[0-9]+ ([^ @]+)")
      set(_name ${CMAKE_MATCH_2})
      if(_name MATCHES "^(_Z|_Unwind_|__cxa_|__gxx_)")
        list(APPEND _faults "exports ${_name}")
      endif()
    endif()
  endforeach()
endif()
if(_faults)
  list(JOIN _faults "\n  " _text)
  message(FATAL_ERROR "${PROGRAM}:\n  ${_text}")
endif()
list(LENGTH _needed _count)
message(STATUS "${PROGRAM}: ${_count} shared libraries, none of ours")
