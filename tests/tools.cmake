# The tools' one reader of command lines, in the test program; and each
# tool's --version, --help and wrong option, run as the user runs it.
target_link_libraries(tabulon_tests PRIVATE tabulon_tool_common)
set(TABULON_TOOL_FILES)
foreach(tool tabulon-import tabulon-export tabulon-print tabulon-pdf)
  if(TARGET ${tool})
    list(APPEND TABULON_TOOL_FILES $<TARGET_FILE:${tool}>)
  endif()
endforeach()
add_test(NAME tools.command_lines
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/tools/command_lines.sh ${PROJECT_VERSION} ${TABULON_TOOL_FILES})
