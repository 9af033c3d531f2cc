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
