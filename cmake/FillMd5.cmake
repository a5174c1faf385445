# cmake -DINPUT=<file> -DOUTPUT=<file> -DTARGETS=<name>|<path>|... -P FillMd5.cmake
# Writes INPUT to OUTPUT with every "@MD5:<name>@" replaced by the MD5 of the file at <path>, in upper-case
# hexadecimal (as the download engine compares it). Written under a temporary name and renamed, so that
# an interrupted build leaves no half-written copy.
cmake_minimum_required(VERSION 3.20)
file(READ "${INPUT}" content)
string(REPLACE "|" ";" pairs "${TARGETS}")
list(LENGTH pairs count)
set(index 0)
while(index LESS count)
  list(GET pairs ${index} name)
  math(EXPR next "${index} + 1")
  if(next GREATER_EQUAL count)
    break()
  endif()
  list(GET pairs ${next} file)
  file(MD5 "${file}" sum)
  string(TOUPPER "${sum}" sum)
  string(REPLACE "@MD5:${name}@" "${sum}" content "${content}")
  math(EXPR index "${index} + 2")
endwhile()
file(WRITE "${OUTPUT}.tmp" "${content}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
