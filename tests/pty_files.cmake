# The real binary in a pseudo-terminal: signals and a closed window during a
# print-file run, and a file-size limit at Store.
if(TARGET tabulon)
  foreach(t signals_during_a_disk_run sighup_during_a_long_disk_run file_size_limit_at_store)
    add_test(NAME pty_files.${t}
             COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pty_files/files_pty_test.py $<TARGET_FILE:tabulon> test_${t})
    set_tests_properties(pty_files.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)
  endforeach()
endif()
