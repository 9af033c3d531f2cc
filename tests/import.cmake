# The import tool: its library in the test program, and a check that the
# bundled example data sets are what the tool makes of their CSV files.
target_link_libraries(tabulon_tests PRIVATE tabulon_import_command tabulon_export_lib)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/tools/import_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tools/data_tools_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TABULON_EXAMPLES_DIR="${CMAKE_SOURCE_DIR}/examples")

add_test(NAME import.examples_are_current
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/import/examples_current.sh
          ${CMAKE_SOURCE_DIR}/examples $<TARGET_FILE:tabulon-import>)

add_test(NAME import.round_trip_of_the_examples
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/import/round_trip.sh
          ${CMAKE_SOURCE_DIR}/examples $<TARGET_FILE:tabulon-import> $<TARGET_FILE:tabulon-export>)

add_test(NAME import.decimal_comma_selects_and_sorts_by_value
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/import/decimal_comma.sh
          $<TARGET_FILE:tabulon-import> $<TARGET_FILE:tabulon-print>)

add_test(NAME import.computed_fields_print_as_fields
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/import/computed_fields.sh
          $<TARGET_FILE:tabulon-import> $<TARGET_FILE:tabulon-print> $<TARGET_FILE:tabulon-export>)
