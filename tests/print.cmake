# tabulon-print: its library in the test program, which copies the bundled
# examples to run the same jobs through the program and the tool.
target_link_libraries(tabulon_tests PRIVATE tabulon_print_lib)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tools/print_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TABULON_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")

add_test(NAME print.binary
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/print/binary.sh
          ${CMAKE_SOURCE_DIR}/examples $<TARGET_FILE:tabulon-print>)
