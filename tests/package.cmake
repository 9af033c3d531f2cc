# The program's command line, the bash completion against the built commands,
# and the Debian package installed into a clean root.
if(TARGET tabulon)
  add_test(NAME package.command_line
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/command_line_test.sh
                   $<TARGET_FILE:tabulon> ${PROJECT_VERSION})
endif()
add_test(NAME package.completion
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/completion_test.sh
                 ${CMAKE_SOURCE_DIR}/completions/tabulon ${CMAKE_BINARY_DIR})
# The package installed into a clean Debian root. Only the Release build's:
# a package of sanitizer builds is not what users install.
if(TARGET tabulon-pdf AND NOT TABULON_SANITIZE)
  add_test(NAME package.clean_root
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/package/clean_root_test.sh
                   ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
  set_tests_properties(package.clean_root PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
