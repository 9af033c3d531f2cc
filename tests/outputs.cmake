# The four tools' outputs from outside: devices, FIFOs and descriptor links
# written to, case variants of the job's files refused, modes kept, limits
# and signals that leave nothing hidden, readers racing a re-import.
if(NOT TARGET tabulon-pdf)
  return()
endif()
foreach(t targets_that_are_no_file modes_kept_and_new_files_as_the_umask_says
          files_of_the_job_refused_in_any_letter_case a_file_size_limit_is_a_message
          signals_leave_no_hidden_file clear_messages
          readers_racing_a_reimport_see_one_generation a_group_not_ours_is_not_kept_nor_its_rights
          a_kill_at_any_step_of_a_swap_leaves_one_set a_stop_while_waiting_for_the_lock_ends_the_wait)
  add_test(NAME tool_outputs.${t}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/outputs/tool_outputs_test.py
                   ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR}/examples test_${t})
  set_tests_properties(tool_outputs.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endforeach()
