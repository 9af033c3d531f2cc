# The real binary in a pseudo-terminal read back through tmux: the presenter,
# the key decoding and the terminal's restore on every way out. Every pty test
# file drives its panes through tests/pty/tmux_driver.py.
if(TARGET tabulon)
  foreach(t main_menu break small_window signals suspend code_page)
    add_test(NAME pty.${t}
             COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pty/tabulon_pty_test.py $<TARGET_FILE:tabulon> test_${t})
    set_tests_properties(pty.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
  endforeach()
endif()
