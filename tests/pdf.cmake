# tabulon-pdf: its layout and its writer in-process, and the program's PDFs
# read back through poppler's tools and qpdf (skipped when they are missing).
if(NOT TARGET tabulon-pdf)
  return()
endif()
add_executable(pdf_tests ${CMAKE_CURRENT_LIST_DIR}/pdf/page_layout_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/pdf/pdf_writer_test.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/pdf/label_stock_test.cpp
                         ${TABULON_SCRIPT_HOST})
target_link_libraries(pdf_tests PRIVATE tabulon_pdf_lib GTest::gtest GTest::gtest_main)
tabulon_sees(pdf_tests tests)
# Unit tests too: built with tabulon_tests, so that the ThreadSanitizer's
# tree (which builds and runs the unit tests) runs the page workers.
gtest_discover_tests(pdf_tests DISCOVERY_TIMEOUT 30 PROPERTIES LABELS unit)
add_dependencies(tabulon_tests pdf_tests)

foreach(t text bold pages labels pipes refusals label_stock form_fits_label offset_and_settings
          letters margins reproducible alignment_sheet print_pdf print_split_pdf
          print_pdf_module print_groups_pdf overprint barcodes images_and_layout_file
          labels_never_lose_a_character page_faults)
  add_test(NAME pdf.${t}
           COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/pdf/tabulon_pdf_test.py
                   $<TARGET_FILE:tabulon-pdf> test_${t})
  set_tests_properties(pdf.${t} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60)
endforeach()
