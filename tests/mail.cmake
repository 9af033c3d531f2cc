# tabulon-print's records' own PDFs and --mail with a stand-in for sendmail,
# the messages read back with Python's email parser (skipped without the
# mail module and the PDF tool).
if(NOT TARGET tabulon_mail_module OR NOT TARGET tabulon-pdf)
  return()
endif()
foreach(t messages_read_back failure_stops_and_resume_sends_the_rest refusals_name_the_record
          split_writes_messages_and_dry_run_shows_one pdf_each_gets_the_records_pdf
          pdf_split_stops_and_resumes pdf_split_in_groups_stops_with_its_counts
          pdf_split_failure_on_its_way_names_the_first
          pdf_split_failure_on_its_way_comes_before_a_later_refusal)
  add_test(NAME mail.${t}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/mail/mail_test.py ${CMAKE_BINARY_DIR}
                   test_${t})
  set_tests_properties(mail.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endforeach()
