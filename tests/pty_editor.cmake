# The form editor in the real binary: a form typed in a pseudo-terminal with
# the terminal's editing keys, stored and checked byte for byte.
if(TARGET tabulon)
  add_test(NAME editor.pty_store_typed_form
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/pty_editor/editor_pty_test.py $<TARGET_FILE:tabulon>)
  set_tests_properties(editor.pty_store_typed_form PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endif()
