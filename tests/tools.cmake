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

# Every option of every tool is in the tool's manual page: the test reads
# the tools' tables (tabulon-pdf's where it is built) and docs/*.1.
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tools/manual_pages_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TABULON_DOCS_DIR="${CMAKE_SOURCE_DIR}/docs")
if(TARGET tabulon_pdf_arguments)
  target_link_libraries(tabulon_tests PRIVATE tabulon_pdf_arguments)
  set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tools/manual_pages_test.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS TABULON_WITH_PDF_TOOL)
endif()
