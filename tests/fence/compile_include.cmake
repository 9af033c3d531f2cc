# cmake -DCXX=... -DSTD=... -DINCLUDES=a|b -DSOURCE=... -DWORK=...
#       -DLEGAL=h|h -DILLEGAL=h|h -P compile_include.cmake
# Compiles a file that includes only that header, once for each header, with
# the given include path: each LEGAL header must compile (which also shows
# that the command works), each ILLEGAL one must fail as not found.
string(REPLACE "|" ";" includes "${INCLUDES}")
string(REPLACE "|" ";" legal "${LEGAL}")
string(REPLACE "|" ";" illegal "${ILLEGAL}")
set(flags -std=${STD} -fsyntax-only)
foreach(dir ${includes})
  list(APPEND flags -I${dir})
endforeach()
file(MAKE_DIRECTORY ${WORK})

macro(compile header)
  string(MAKE_C_IDENTIFIER ${header} name)
  set(planted ${WORK}/${name}.cpp)
  file(WRITE ${planted} "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} ${flags} ${planted}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  list(JOIN flags " " shown)
endmacro()

foreach(header ${legal})
  compile(${header})
  if(NOT status EQUAL 0)
    message(SEND_ERROR "${header} should compile with this include path and does not:\n"
                       "${CXX} ${shown} ${planted}\n${output}")
  endif()
endforeach()

foreach(header ${illegal})
  if(NOT EXISTS ${SOURCE}/${header})
    message(SEND_ERROR "${header} is not in the tree: name a header that is")
    continue()
  endif()
  compile(${header})
  string(FIND "${output}" "${header}" named)
  if(status EQUAL 0)
    message(SEND_ERROR "${header} compiles with this include path: the fence is open\n"
                       "${CXX} ${shown} ${planted}")
  elseif(named EQUAL -1 OR NOT output MATCHES "No such file|file not found")
    message(SEND_ERROR "${header} fails to compile, but not as a header not found:\n${output}")
  endif()
endforeach()
