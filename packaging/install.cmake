# SPDX-License-Identifier: GPL-3.0-or-later
# What `cmake --install` puts where, and the Debian package `make package` builds of it
# with CPack: the program, its manual page, README, changelog, copyright and bash
# completion.
include(GNUInstallDirs)

set(QUELBY_PACKAGING ${PROJECT_SOURCE_DIR}/packaging)
set(QUELBY_COMPRESSED ${PROJECT_BINARY_DIR}/compressed)
set(compressed)
foreach(pair "quelby.1;quelby.1.gz" "packaging/changelog;changelog.gz")
  list(GET pair 0 source)
  list(GET pair 1 target)
  add_custom_command(
    OUTPUT ${QUELBY_COMPRESSED}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${QUELBY_COMPRESSED}
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${source}
            -DOUT=${QUELBY_COMPRESSED}/${target} -P ${QUELBY_PACKAGING}/gzip.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${source} ${QUELBY_PACKAGING}/gzip.cmake
    VERBATIM)
  list(APPEND compressed ${QUELBY_COMPRESSED}/${target})
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed})

install(TARGETS quelby RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QUELBY_COMPRESSED}/quelby.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# The licence goes in as the copyright file, which names it and every library's licence.
install(FILES README.md ${QUELBY_COMPRESSED}/changelog.gz ${QUELBY_PACKAGING}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${QUELBY_PACKAGING}/quelby.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME quelby)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelby)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quelby maintainers")
set(CPACK_PACKAGE_CONTACT "quelby maintainers <maintainers@quelby.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "inspect, compare and repair the two FAT copies of a disk")
set(CPACK_PACKAGE_DESCRIPTION "\
quelby shows the two copies of the File Allocation Table of a FAT12, FAT16 or
FAT32 volume, or of a disk partitioned with MBR or GPT (a floppy disk or its
image, an SD card, a USB stick), one above the other as hex dumps, with a
cursor that tells where they differ. It edits single bytes, copies one copy
over the other and writes both back, full screen in a terminal or from a key
script in a batch job; --check tells which copy is right and --repair mends
the disk by that.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "quelby maintainers <maintainers@quelby.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The static program needs no other package; a dynamic one gets its depends from
# dpkg-shlibdeps.
if(QUELBY_STATIC AND NOT QUELBY_SANITIZE AND NOT QUELBY_FUZZ)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
