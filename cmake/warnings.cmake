# SPDX-License-Identifier: GPL-3.0-or-later
# One place sets the compiler warnings for every target of the project. -Wshadow keeps a
# procedure's parameters and locals from taking the name of one of the program's globals.
option(QUELBY_WERROR "Treat warnings as errors" OFF)

function(quelby_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow)
  if(QUELBY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
