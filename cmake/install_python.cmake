# Part of `cmake --install` (and of cpack): installs the Python module and
# its type stub where the interpreter it was built for imports installed
# modules from, for the prefix of this install (cmake/python_site.py), or
# into PAK2BMP_PYTHON_SITE when that is set (absolute, or relative to the
# prefix). The stub goes in as the stub package pak2bmp-stubs. Set by
# install.cmake before it runs: PAK2BMP_PYTHON_EXECUTABLE,
# PAK2BMP_PYTHON_MODULE, PAK2BMP_PYTHON_STUB, PAK2BMP_PYTHON_SITE and
# PAK2BMP_PYTHON_SITE_SCRIPT.
if(NOT EXISTS "${PAK2BMP_PYTHON_MODULE}")
  message(FATAL_ERROR "pak2bmp: the Python module is not built: cmake --build BUILD --target pak2bmp_python "
                      "(or configure with -DPAK2BMP_PYTHON=OFF)")
endif()
if(PAK2BMP_PYTHON_SITE)
  if(IS_ABSOLUTE "${PAK2BMP_PYTHON_SITE}")
    set(site "${PAK2BMP_PYTHON_SITE}")
  else()
    set(site "${CMAKE_INSTALL_PREFIX}/${PAK2BMP_PYTHON_SITE}")
  endif()
else()
  execute_process(COMMAND "${PAK2BMP_PYTHON_EXECUTABLE}" "${PAK2BMP_PYTHON_SITE_SCRIPT}" "${CMAKE_INSTALL_PREFIX}"
                  OUTPUT_VARIABLE site OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR site STREQUAL "")
    message(FATAL_ERROR "pak2bmp: ${PAK2BMP_PYTHON_EXECUTABLE} did not say where its modules are installed")
  endif()
endif()
file(INSTALL DESTINATION "${site}" TYPE MODULE FILES "${PAK2BMP_PYTHON_MODULE}")
file(INSTALL DESTINATION "${site}/pak2bmp-stubs" TYPE FILE RENAME __init__.pyi FILES "${PAK2BMP_PYTHON_STUB}")
