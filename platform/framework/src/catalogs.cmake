# Shipped message catalogs: copied into the build tree at the place the
# installed package uses, so the framework finds them relative to its library
# in both trees without any setting.
set(_vek_catalog_src ${PROJECT_SOURCE_DIR}/catalogs)
set(_vek_catalog_build ${VEK_BUILD_DATADIR}/VEKFramework/catalogs)
file(GLOB _vek_catalogs CONFIGURE_DEPENDS ${_vek_catalog_src}/*.cat)
foreach(_cat IN LISTS _vek_catalogs)
  get_filename_component(_cat_name ${_cat} NAME)
  # configure_file makes the copy a configure dependency: editing a catalog
  # re-runs the copy on the next build.
  configure_file(${_cat} ${_vek_catalog_build}/${_cat_name} COPYONLY)
endforeach()
install(FILES ${_vek_catalogs} DESTINATION ${CMAKE_INSTALL_DATADIR}/VEKFramework/catalogs
  COMPONENT runtime)

# Where the data directory lies seen from the library directory; the build
# tree mirrors the install tree, so one value serves both. A static framework
# is part of each program, so there it is seen from the program directory.
if(BUILD_SHARED_LIBS)
  set(_vek_module_dir ${CMAKE_INSTALL_FULL_LIBDIR})
else()
  set(_vek_module_dir ${CMAKE_INSTALL_FULL_BINDIR})
endif()
file(RELATIVE_PATH _vek_lib_to_data ${_vek_module_dir} ${CMAKE_INSTALL_FULL_DATADIR})
if(_vek_lib_to_data STREQUAL "")
  set(_vek_lib_to_data ".")
endif()
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/FrameworkDataDir.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS "VEK_FRAMEWORK_LIB_TO_DATA=\"${_vek_lib_to_data}\"")
