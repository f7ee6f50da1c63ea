# vekaudio-dialogs: the dialog commands of vekaudio, with the Qt view, in a
# program of their own beside vekaudio (see DialogCommands.h). vekaudio
# itself compiles DialogCommands.cpp (VEK_DIALOG_COMMANDS_LAUNCHER) and
# never links Qt.
set(VEK_DIALOG_COMMANDS_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/DialogCommands.cpp)
if(TARGET VEKFrameworkQt)
  add_library(vekaudio_dialog_host STATIC
    ${CMAKE_CURRENT_LIST_DIR}/DialogCommandsHost.cpp)
  target_include_directories(vekaudio_dialog_host PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(vekaudio_dialog_host PUBLIC VEKMMediaAudio)
  add_executable(vekaudio-dialogs ${CMAKE_CURRENT_LIST_DIR}/DialogCommandsMain.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DialogCommands.cpp)
  target_link_libraries(vekaudio-dialogs PRIVATE vekaudio_dialog_host VEKFrameworkQt)
  install(TARGETS vekaudio-dialogs RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
endif()
