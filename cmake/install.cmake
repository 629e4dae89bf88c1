# Installing and packaging. `cmake --install` puts the program, its manual,
# its documents and a bash completion where GNUInstallDirs says; `cpack`
# makes a .deb on Linux (its dependencies found by dpkg-shlibdeps, so it
# depends on the libpng it was built with) and a .zip of the program and the
# README for the Windows cross build.
include(GNUInstallDirs)

# Installing (and so packaging) needs only the program: build it first
# (cmake --build B --target pak2bmp); cpack then does not build the tests,
# benchmarks and fuzz targets, some of which are POSIX-only.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(PAK2BMP_DOCS docs/architecture.md docs/decisions.md docs/performance.md docs/testing.md docs/windows.md)

if(WIN32)
  # The zip: pak2bmp-VERSION-win32/ with the program and the documents side
  # by side, as a Windows user unpacks and runs it.
  install(TARGETS pak2bmp RUNTIME DESTINATION .)
  install(FILES README.md DESTINATION .)
  install(FILES ${PAK2BMP_DOCS} DESTINATION docs)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  install(TARGETS pak2bmp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The manual, with the version and the documents' folder put in.
  set(PAK2BMP_DOC_DIR ${CMAKE_INSTALL_FULL_DOCDIR})
  configure_file(dist/pak2bmp.1.in ${CMAKE_BINARY_DIR}/pak2bmp.1 @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pak2bmp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # docs/ beside the README, so that the README's links still lead there.
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${PAK2BMP_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
  install(FILES dist/pak2bmp.bash DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
          RENAME pak2bmp)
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

include(CPack)
