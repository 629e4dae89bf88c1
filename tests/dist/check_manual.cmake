# The manual formats without a single warning: groff -man -ww -z PAGE
# prints nothing. Run as cmake -DGROFF=... -DPAGE=... -P check_manual.cmake.
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "groff -man -ww on ${PAGE} (status ${status}):\n${out}${err}")
endif()
