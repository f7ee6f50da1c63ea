# The manual page and the bash completion of vekaudio, installed with it
# (component "tools"): /usr/share/man/man1/vekaudio.1.gz and
# /usr/share/bash-completion/completions/vekaudio.
find_program(VEK_GZIP gzip)
set(_vek_man ${CMAKE_CURRENT_BINARY_DIR}/man/vekaudio.1)
set(_vek_man_suffix "")
if(VEK_GZIP)
  set(_vek_man_suffix .gz)
  add_custom_command(OUTPUT ${_vek_man}.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/vekaudio.1 ${_vek_man}
    COMMAND ${VEK_GZIP} -9nf ${_vek_man}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vekaudio.1
    COMMENT "Compressing the manual page"
    VERBATIM)
  add_custom_target(vekaudio_man ALL DEPENDS ${_vek_man}.gz)
  install(FILES ${_vek_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tools)
else()
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/vekaudio.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
endif()
# vekaudio-dialogs is described in vekaudio's page.
if(TARGET vekaudio-dialogs)
  set(_vek_man_link ${CMAKE_CURRENT_BINARY_DIR}/man/vekaudio-dialogs.1${_vek_man_suffix})
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/man)
  file(CREATE_LINK vekaudio.1${_vek_man_suffix} ${_vek_man_link} SYMBOLIC)
  install(FILES ${_vek_man_link} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT tools)
endif()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/vekaudio.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions
  RENAME vekaudio COMPONENT tools)
