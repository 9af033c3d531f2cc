# The Debian package (`make deb`), built by CPack's DEB generator from the
# install rules the project already has, and the files that only a
# package-like install needs: compressed manual pages, bash completion, the
# copyright and the changelog. `make install` installs them too.

# Manual pages compressed as Debian keeps them: gzip -9n gives the same bytes
# on every build (no name or time stamp inside). This runs after every other
# install rule (this file is included last), once the pages are in place.
# The pages' title lines get the version from common/version.h here, so the
# sources name none.
file(GLOB TABULON_MAN_PAGES RELATIVE ${CMAKE_SOURCE_DIR}/docs ${CMAKE_SOURCE_DIR}/docs/*.1)
install(CODE "set(TABULON_MAN_PAGES \"${TABULON_MAN_PAGES}\")")
install(CODE "set(TABULON_VERSION \"${PROJECT_VERSION}\")")
install(CODE [[
  foreach(page ${TABULON_MAN_PAGES})
    set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/man/man1/${page}")
    if(EXISTS "${path}")
      file(READ "${path}" text)
      string(REGEX REPLACE "^(\\.TH [^\n]*)\"tabulon\"" "\\1\"tabulon ${TABULON_VERSION}\"" text "${text}")
      file(WRITE "${path}" "${text}")
      message(STATUS "Compressing: ${path}")
      execute_process(COMMAND gzip -9nf "${path}" RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "gzip -9n ${path} failed")
      endif()
    endif()
  endforeach()
]])

# One completion script serves every command; bash-completion loads it by
# the command's name on the first Tab.
foreach(program tabulon tabulon-import tabulon-export tabulon-print tabulon-pdf)
  if(TARGET ${program})
    install(FILES ${CMAKE_SOURCE_DIR}/completions/tabulon
            DESTINATION share/bash-completion/completions RENAME ${program})
  endif()
endforeach()
# The same script once more in bash_completion.d, which bash-completion reads
# whole when a shell starts: the completion is defined (`complete -p`) from
# the shell's first prompt on. The directory is chosen when installing, as
# GNUInstallDirs chooses the configuration directory: /etc for the prefix
# /usr (the package, where it is a conffile), PREFIX/etc for any other, so
# `make install` stays inside PREFIX (file(INSTALL) adds DESTDIR itself).
install(CODE "set(TABULON_COMPLETION \"${CMAKE_SOURCE_DIR}/completions/tabulon\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr" OR CMAKE_INSTALL_PREFIX STREQUAL "/usr/")
    set(tabulon_etc /etc)
  else()
    set(tabulon_etc "${CMAKE_INSTALL_PREFIX}/etc")
  endif()
  file(INSTALL "${TABULON_COMPLETION}" DESTINATION "${tabulon_etc}/bash_completion.d"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
]])
file(WRITE ${CMAKE_BINARY_DIR}/packaging/conffiles "/etc/bash_completion.d/tabulon\n")

install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright DESTINATION share/doc/tabulon)
# A package of the project's own (native): the changelog is changelog.gz.
set(TABULON_CHANGELOG_GZ ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/packaging)
add_custom_command(OUTPUT ${TABULON_CHANGELOG_GZ}
  COMMAND gzip -9nc ${CMAKE_SOURCE_DIR}/packaging/changelog > ${TABULON_CHANGELOG_GZ}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog VERBATIM)
add_custom_target(tabulon_changelog ALL DEPENDS ${TABULON_CHANGELOG_GZ})
add_dependencies(programs tabulon_changelog)
install(FILES ${TABULON_CHANGELOG_GZ} DESTINATION share/doc/tabulon)

# The changelog's newest entry is the release being packaged: cpack refuses
# a package whose version (common/version.h) has no entry yet.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
file(STRINGS ${CMAKE_SOURCE_DIR}/packaging/changelog TABULON_CHANGELOG_TOP LIMIT_COUNT 1)
string(REGEX MATCH "^tabulon \\(([^)]+)\\)" _ "${TABULON_CHANGELOG_TOP}")
set(TABULON_CHANGELOG_VERSION "${CMAKE_MATCH_1}")
if(NOT TABULON_CHANGELOG_VERSION STREQUAL PROJECT_VERSION)
  message(WARNING "packaging/changelog begins with version '${TABULON_CHANGELOG_VERSION}', "
                  "not ${PROJECT_VERSION}: add an entry before building the package")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package_check.cmake.in
               ${CMAKE_BINARY_DIR}/packaging/package_check.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/packaging/package_check.cmake)

set(TABULON_MAINTAINER "Tabulon developers <tabulon@example.org>"
    CACHE STRING "The package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tabulon)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TABULON_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "form-letter generator for the text terminal
Tabulon designs forms (letters, labels, invoices, cards) in which field
references stand for the values of a record, and merges them with the
records of a flat-file data set to the printer, the screen or a print file.
It is an 80x25 text-mode program that runs in any terminal.

tabulon-import and tabulon-export bring data sets in from CSV files and out
again, tabulon-print runs an output job from a script, and tabulon-pdf draws
printer output as a PDF.")
# The libraries (fontconfig, libdeflate, libxml2, terminfo) as dpkg-shlibdeps finds them,
# and the font tabulon-pdf draws with; the label stock database is optional.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-dejavu-core")
# bash-completion defines the completion in interactive shells.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "glabels-data, bash-completion")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
