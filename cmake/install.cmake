# Installing and packaging. `cmake --install` puts the program, its manual,
# its documents and a bash completion where GNUInstallDirs says, and the
# Python module where its interpreter imports installed modules from; `cpack`
# makes a .deb on Linux (its dependencies found by dpkg-shlibdeps, so it
# depends on the libpng it was built with) and a .zip of the program, the
# README and docs/ for the Windows cross build.
include(GNUInstallDirs)

# Installing (and so packaging) needs only the program: build it first
# (cmake --build B --target pak2bmp); cpack then does not build the tests,
# benchmarks and fuzz targets, some of which are POSIX-only.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# The README's links lead into docs/ (and from there to each other and to
# gallery.png): all of it is installed beside the README, as in the source
# tree. A test follows every link of the installed tree (tests/dist).
if(WIN32)
  # The zip: pak2bmp-VERSION-win32/ with the program and the documents side
  # by side, as a Windows user unpacks and runs it.
  install(TARGETS pak2bmp RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(DIRECTORY docs/ DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  install(TARGETS pak2bmp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual, with the version and the documents' folder put in: once now
  # for the build tree's checks, and again when installing, with the prefix
  # of that install (cmake --install --prefix, or /usr for the .deb), so
  # that it names the folder where the documents really are.
  set(PAK2BMP_COMPLETIONS ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
  set(PAK2BMP_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
  set(PAK2BMP_COMPLETION ${CMAKE_INSTALL_FULL_DATADIR}/bash-completion/completions/pak2bmp)
  configure_file(dist/pak2bmp.1.in ${CMAKE_BINARY_DIR}/pak2bmp.1 @ONLY)
  install(CODE "set(PAK2BMP_MANUAL_IN \"${PROJECT_SOURCE_DIR}/dist/pak2bmp.1.in\")
set(PAK2BMP_MANUAL_OUT \"${CMAKE_BINARY_DIR}/install-manual/pak2bmp.1\")
set(PROJECT_VERSION \"${PROJECT_VERSION}\")
set(PAK2BMP_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")
set(PAK2BMP_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(PAK2BMP_COMPLETIONS \"${PAK2BMP_COMPLETIONS}\")")
  install(SCRIPT cmake/install_manual.cmake)
  # docs/ beside the README, so that the README's links still lead there.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  # Where bash-completion looks for it; it works without bash-completion
  # too, sourced from ~/.bashrc (dist/pak2bmp.bash).
  install(FILES dist/pak2bmp.bash DESTINATION ${PAK2BMP_COMPLETIONS} RENAME pak2bmp)
  # The Python module, where its interpreter imports installed modules
  # from for the prefix of the install (the .deb: /usr/lib/python3/dist-
  # packages), with its type stub as pak2bmp-stubs. It is in the one
  # package, beside the program (decision 268 in docs/decisions.md).
  if(PAK2BMP_BUILD_PYTHON)
    set(PAK2BMP_PYTHON_SITE "" CACHE STRING
        "Where cmake --install puts the Python module (absolute, or relative to the prefix); empty: where the interpreter imports installed modules from")
    install(CODE "set(PAK2BMP_PYTHON_EXECUTABLE \"${Python_EXECUTABLE}\")
set(PAK2BMP_PYTHON_MODULE \"$<TARGET_FILE:pak2bmp_python>\")
set(PAK2BMP_PYTHON_STUB \"${PROJECT_SOURCE_DIR}/src/python/pak2bmp.pyi\")
set(PAK2BMP_PYTHON_SITE \"${PAK2BMP_PYTHON_SITE}\")
set(PAK2BMP_PYTHON_SITE_SCRIPT \"${PROJECT_SOURCE_DIR}/cmake/python_site.py\")")
    install(SCRIPT cmake/install_python.cmake)
  endif()
  # cpack installs with the packaging prefix, /usr, into a staging DESTDIR:
  # the manual's step above and the module's see /usr as their prefix.
  set(CPACK_GENERATOR DEB)
endif()

set(CPACK_PACKAGE_NAME pak2bmp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert a game's picture archives into BMP or PNG files")
set(CPACK_PACKAGE_DESCRIPTION
    "pak2bmp converts the pictures of the header-less archives OP.PAK, ETC.PAK and ADV.PAK, beside their offset table INDEX.PAK, into numbered 8-bit BMP or PNG files.")
set(CPACK_PACKAGE_CONTACT "pak2bmp developers <pak2bmp@example.org>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # pak2bmp_VERSION_ARCH.deb
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS bash-completion)
if(PAK2BMP_BUILD_PYTHON)
  # The module is built for one Python version; Pillow is what its images are.
  math(EXPR pak2bmp_next_minor "${Python_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS
      "bash-completion, python3 (>= ${Python_VERSION_MAJOR}.${Python_VERSION_MINOR}), python3 (<< ${Python_VERSION_MAJOR}.${pak2bmp_next_minor}), python3-pil")
endif()

include(CPack)
