# The scenario files, one test case each. A changed or added file rebuilds
# the test program, so that its cases are listed again.
file(GLOB TABULON_SCENARIOS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/scenarios/*.txt)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/program/scenario_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS TABULON_SCENARIO_DIR="${CMAKE_CURRENT_LIST_DIR}/scenarios")
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/program/scenario_test.cpp APPEND PROPERTY
  OBJECT_DEPENDS ${TABULON_SCENARIOS})
