# Runs TEST with copies of the shared libraries (LIBS), or for a static build
# a copy of TEST itself, in a fresh directory that has no data directory
# beside it, so the framework finds no installed catalog.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/lib")
set(program "${TEST}")
if(LIBS)
  foreach(lib IN LISTS LIBS)
    file(COPY "${lib}" DESTINATION "${WORK}/lib" FOLLOW_SYMLINK_CHAIN)
  endforeach()
else()
  # A static program finds its data relative to itself: run a copy.
  file(COPY "${TEST}" DESTINATION "${WORK}/bin")
  get_filename_component(name "${TEST}" NAME)
  set(program "${WORK}/bin/${name}")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=VEK_CATALOG_PATH "LD_LIBRARY_PATH=${WORK}/lib" "${program}"
  RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${WORK}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${TEST} failed: ${rc}")
endif()
