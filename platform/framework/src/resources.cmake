# Shipped dialog resources: mirrored into the build tree where the installed
# package keeps them, so the toolkit finds them relative to the framework
# library in both trees. Copied on every build (a handful of small files), so
# an edited resource needs no re-configure.
add_custom_target(VEKFrameworkResources ALL
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/resources ${VEK_BUILD_DATADIR}/VEKFramework/resources
  COMMENT "Copying dialog resources")
add_dependencies(VEKFramework VEKFrameworkResources)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/ DESTINATION ${CMAKE_INSTALL_DATADIR}/VEKFramework/resources
  COMPONENT runtime FILES_MATCHING PATTERN "*.res")
