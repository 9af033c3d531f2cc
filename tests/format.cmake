# Every C++ file of the tree is formatted as .clang-format says.
add_test(NAME format.clang_format
  COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/format/check_format.sh ${CMAKE_SOURCE_DIR}
          ${TABULON_LAYERS} tools pdf bench fuzz tests)
