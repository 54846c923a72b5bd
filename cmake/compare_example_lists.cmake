# compare_example_lists.cmake - runs the POSIX build and the Windows build on copies of the bundled
# example: both must write the same list, byte for byte, and report the same run.
#   cmake -DNATIVE=<vestral> -DWINE=<wine64> -DEXE=<vestral.exe> -DEXAMPLES=<examples/>
#         -DWORK=<scratch folder> -P compare_example_lists.cmake
# Wine's own variables (prefix, quiet) come from the environment.
foreach(build native windows)
  file(REMOVE_RECURSE "${WORK}/${build}")
  file(COPY "${EXAMPLES}/" DESTINATION "${WORK}/${build}")
endforeach()

# Captured in files and read as hexadecimal bytes: execute_process and a plain file(READ) would
# each drop the CR of a CR LF.
set(native_command "${NATIVE}")
set(windows_command "${WINE}" "${EXE}")
foreach(build native windows)
  execute_process(COMMAND ${${build}_command} WORKING_DIRECTORY "${WORK}/${build}"
    RESULT_VARIABLE ${build}Code OUTPUT_FILE "${WORK}/${build}.out" ERROR_FILE "${WORK}/${build}.err")
  file(READ "${WORK}/${build}.out" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " ${build}Output "${bytes}")
  file(READ "${WORK}/${build}.err" ${build}Errors)
endforeach()

set(failures "")
if(NOT nativeErrors STREQUAL "" OR NOT windowsErrors STREQUAL "")
  string(APPEND failures "standard error is not empty:\n${nativeErrors}${windowsErrors}\n")
endif()
if(NOT nativeCode STREQUAL windowsCode)
  string(APPEND failures "exit codes differ: ${nativeCode} (POSIX), ${windowsCode} (Windows)\n")
endif()
# The Windows build's standard output is in text mode: the same lines, each ending in CR LF.
string(REPLACE "0a " "0d 0a " expectedOutput "${nativeOutput}")
if(NOT windowsOutput STREQUAL expectedOutput)
  string(APPEND failures "outputs differ: ${WORK}/native.out ${WORK}/windows.out\n")
endif()
if(nativeOutput STREQUAL "")
  string(APPEND failures "the POSIX build printed nothing\n")
endif()

# Where the example's configuration puts the list ([d] update, [l] movra32.lst), compared as bytes.
set(list update/movra32.lst)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
  "${WORK}/native/${list}" "${WORK}/windows/${list}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  string(APPEND failures "the lists differ: ${WORK}/native/${list} ${WORK}/windows/${list}\n")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
  "${EXAMPLES}/${list}" "${WORK}/native/${list}" RESULT_VARIABLE changed)
if(changed EQUAL 0)
  string(APPEND failures "the run left the example's list as it was: nothing was compared\n")
endif()

if(failures)
  message(FATAL_ERROR "${failures}")
endif()
file(SIZE "${WORK}/native/${list}" size)
message(STATUS "Both builds: exit code ${nativeCode}, the same ${size}-byte list")
