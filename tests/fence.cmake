# The fence between the layers. Each target is compiled against a view of
# the folders it may use (see the root CMakeLists.txt): with the target's own
# include path, a header of such a folder compiles, and one of a folder it
# may not use (above it, or the other flow) is not found.
function(tabulon_fence target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LEGAL;ILLEGAL")
  list(JOIN arg_LEGAL "|" legal)
  list(JOIN arg_ILLEGAL "|" illegal)
  add_test(NAME fence.${target}
    COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} -DSTD=c++${CMAKE_CXX_STANDARD}
            "-DINCLUDES=$<JOIN:$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>,|>"
            -DSOURCE=${CMAKE_SOURCE_DIR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/fence/${target}
            "-DLEGAL=${legal}" "-DILLEGAL=${illegal}"
            -P ${CMAKE_CURRENT_LIST_DIR}/fence/compile_include.cmake)
endfunction()

tabulon_fence(tabulon_platform
  LEGAL common/failure.h platform/files.h
  ILLEGAL program/program_state.h dialog/prompted_input.h)
tabulon_fence(tabulon_host_terminal
  LEGAL platform/host.h
  ILLEGAL dialog/prompted_input.h)
tabulon_fence(tabulon_datafiles
  LEGAL dialog/prompted_input.h datafiles/text_file.h
  ILLEGAL output/merge_plan.h editor/line_editor.h)
tabulon_fence(tabulon_editor
  LEGAL datafiles/reference_syntax.h editor/line_editor.h
  ILLEGAL output/merge_plan.h program/program_state.h)
tabulon_fence(tabulon_output
  LEGAL datafiles/reference_syntax.h output/merge_plan.h
  ILLEGAL editor/line_editor.h program/program_state.h)
tabulon_fence(tabulon_import_lib
  LEGAL output/merge_plan.h
  ILLEGAL program/program_state.h editor/line_editor.h)
if(TARGET tabulon_pdf_lib)
  tabulon_fence(tabulon_pdf_lib
    LEGAL platform/cp437.h pdf/page_layout.h
    ILLEGAL datafiles/text_file.h tools/common/command_line.h)
endif()

# A quoted include resolves against the including file's own folder first,
# which no include path can fence: so no include may name a parent folder
# or an absolute path.
set(fence_folders ${TABULON_LAYERS} tools pdf bench fuzz tests)
list(JOIN fence_folders "|" fence_folders)
add_test(NAME fence.no_include_climbs_out
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} "-DFOLDERS=${fence_folders}"
          -P ${CMAKE_CURRENT_LIST_DIR}/fence/no_climbing_include.cmake)

# The tools share only tools/common/: no tool includes another's files.
add_test(NAME fence.tools_apart
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR}
          -P ${CMAKE_CURRENT_LIST_DIR}/fence/tools_apart.cmake)
