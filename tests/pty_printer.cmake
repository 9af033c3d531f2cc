# The real binary in a pseudo-terminal printing to a named pipe whose reader
# is missing, goes away or stalls.
if(TARGET tabulon)
  foreach(t no_reader reader_exits reader_stalls signal_ends_printer_command)
    add_test(NAME pty_printer.${t}
             COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pty_printer/printer_pty_test.py $<TARGET_FILE:tabulon> test_${t})
    set_tests_properties(pty_printer.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
endif()
