# A modern terminal's comforts in the real binary, read back through tmux:
# bracketed paste, a locale that is not UTF-8, the way out of a screen run,
# and a terminal type that cannot place the cursor.
if(TARGET tabulon)
  foreach(t paste paste_off_after_exit locale_c clean_exit dumb_terminal)
    add_test(NAME pty_comforts.${t}
             COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pty_comforts/comforts_pty_test.py
                     $<TARGET_FILE:tabulon> test_${t})
    set_tests_properties(pty_comforts.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 90)
  endforeach()
endif()
