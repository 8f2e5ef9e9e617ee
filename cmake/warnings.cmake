# One place sets the compiler warnings for every target of the project.
option(QUELBY_WERROR "Treat warnings as errors" OFF)

function(quelby_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(QUELBY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
