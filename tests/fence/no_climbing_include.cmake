# cmake -DSOURCE=... -DFOLDERS=a|b -P no_climbing_include.cmake
# Fails on an #include that names a parent folder ("../") or an absolute
# path: the include path of a layer cannot stop either.
string(REPLACE "|" ";" folders "${FOLDERS}")
set(found "")
foreach(folder ${folders})
  file(GLOB_RECURSE sources ${SOURCE}/${folder}/*.cpp ${SOURCE}/${folder}/*.h)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]*\\.\\.|/)")
    foreach(line ${lines})
      file(RELATIVE_PATH name ${SOURCE} ${source})
      string(APPEND found "\n  ${name}: ${line}")
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "includes that climb out of the include path:${found}")
endif()
