# SPDX-License-Identifier: GPL-3.0-or-later
# The hardening Debian builds its programs with (dpkg-buildflags' defaults and bindnow):
# fortified libc calls, a stack protector, and a read-only GOT once the program has
# started. Fortifying needs the optimiser, so Debug builds go without, and so do the
# sanitizer and fuzz builds, whose sanitizers replace those libc calls themselves.
# -fno-ident leaves the compiler's version out of the objects, a section nothing reads.
# quelby_hardening(ON) applies it to the targets of the folders added after it, and
# quelby_hardening(OFF) stops it there: the program's libraries are hardened, the tests
# (which call system() for their clean-up and may ignore what it says) are not.
function(quelby_hardening state)
  if(QUELBY_SANITIZE OR QUELBY_FUZZ)
    return()
  endif()
  set(options $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2> -fstack-protector-strong -fno-ident)
  set(link_options -Wl,-z,relro -Wl,-z,now)
  get_directory_property(compile COMPILE_OPTIONS)
  get_directory_property(link LINK_OPTIONS)
  if(state)
    list(APPEND compile ${options})
    list(APPEND link ${link_options})
  else()
    list(REMOVE_ITEM compile ${options})
    list(REMOVE_ITEM link ${link_options})
  endif()
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${compile}")
  set_directory_properties(PROPERTIES LINK_OPTIONS "${link}")
endfunction()
