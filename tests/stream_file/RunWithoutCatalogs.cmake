# Runs TEST with copies of the shared libraries in a fresh directory that has
# no data directory beside it, so the framework finds no installed catalog.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
foreach(lib IN LISTS LIBS)
  file(COPY "${lib}" DESTINATION "${WORK}/lib" FOLLOW_SYMLINK_CHAIN)
endforeach()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=VEK_CATALOG_PATH "LD_LIBRARY_PATH=${WORK}/lib" "${TEST}"
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} failed: ${rc}")
endif()
