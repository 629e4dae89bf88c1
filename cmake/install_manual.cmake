# Part of `cmake --install` (and of cpack): makes the manual with the prefix
# of this install, so that it names the folder the documents are installed
# in, and installs it. Set by install.cmake before it runs:
# PAK2BMP_MANUAL_IN, PAK2BMP_MANUAL_OUT, PROJECT_VERSION, and the
# documents', manuals' and completions' folders PAK2BMP_DOCDIR,
# PAK2BMP_MANDIR and PAK2BMP_COMPLETIONS (relative to the prefix, or
# absolute).
foreach(dir DOCDIR MANDIR COMPLETIONS)
  if(IS_ABSOLUTE "${PAK2BMP_${dir}}")
    set(full_${dir} "${PAK2BMP_${dir}}")
  else()
    set(full_${dir} "${CMAKE_INSTALL_PREFIX}/${PAK2BMP_${dir}}")
  endif()
endforeach()
set(PAK2BMP_DOC_DIR "${full_DOCDIR}")
set(PAK2BMP_COMPLETION "${full_COMPLETIONS}/pak2bmp")
configure_file("${PAK2BMP_MANUAL_IN}" "${PAK2BMP_MANUAL_OUT}" @ONLY)
file(INSTALL DESTINATION "${full_MANDIR}/man1" TYPE FILE FILES "${PAK2BMP_MANUAL_OUT}")
