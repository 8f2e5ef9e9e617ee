# SPDX-License-Identifier: GPL-3.0-or-later
# Compresses IN into OUT as Debian keeps manual pages and changelogs: gzip -9n, with no
# name and no time in the header, so that every build gives the same bytes.
# cmake -DIN=FILE -DOUT=FILE.gz -P gzip.cmake
find_program(GZIP gzip REQUIRED)
execute_process(COMMAND ${GZIP} -9n -c ${IN} OUTPUT_FILE ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUT})
  message(FATAL_ERROR "gzip ${IN} failed: ${status}")
endif()
