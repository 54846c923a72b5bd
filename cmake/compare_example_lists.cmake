# compare_example_lists.cmake - runs the POSIX build and a cross build (Windows under Wine, ARM64
# under qemu) on copies of the bundled example: both must write the same list, byte for byte, and
# report the same run.
#   cmake -DNATIVE=<vestral> -DEMULATOR="<emulator and its options>" -DBINARY=<cross-built tool>
#         -DNAME=<the cross build's name> [-DTEXT_MODE=ON] -DEXAMPLES=<examples/>
#         -DWORK=<scratch folder> -P compare_example_lists.cmake
# TEXT_MODE: the cross build's standard output is in text mode (Windows). The emulator's own
# variables (Wine's prefix, say) come from the environment.
separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
foreach(build native cross)
  file(REMOVE_RECURSE "${WORK}/${build}")
  file(COPY "${EXAMPLES}/" DESTINATION "${WORK}/${build}")
endforeach()

# Captured in files and read as hexadecimal bytes: execute_process and a plain file(READ) would
# each drop the CR of a CR LF.
set(native_command "${NATIVE}")
set(cross_command ${emulator} "${BINARY}")
foreach(build native cross)
  execute_process(COMMAND ${${build}_command} WORKING_DIRECTORY "${WORK}/${build}"
    RESULT_VARIABLE ${build}Code OUTPUT_FILE "${WORK}/${build}.out" ERROR_FILE "${WORK}/${build}.err")
  file(READ "${WORK}/${build}.out" bytes HEX)
  string(REGEX REPLACE "(..)" "\\1 " ${build}Output "${bytes}")
  file(READ "${WORK}/${build}.err" ${build}Errors)
endforeach()

set(failures "")
if(NOT nativeErrors STREQUAL "" OR NOT crossErrors STREQUAL "")
  string(APPEND failures "standard error is not empty:\n${nativeErrors}${crossErrors}\n")
endif()
if(NOT nativeCode STREQUAL crossCode)
  string(APPEND failures "exit codes differ: ${nativeCode} (POSIX), ${crossCode} (${NAME})\n")
endif()
# In text mode, the same lines, each ending in CR LF.
set(expectedOutput "${nativeOutput}")
if(TEXT_MODE)
  string(REPLACE "0a " "0d 0a " expectedOutput "${nativeOutput}")
endif()
if(NOT crossOutput STREQUAL expectedOutput)
  string(APPEND failures "outputs differ: ${WORK}/native.out ${WORK}/cross.out\n")
endif()
if(nativeOutput STREQUAL "")
  string(APPEND failures "the POSIX build printed nothing\n")
endif()

# Where the example's configuration puts the list ([d] update, [l] movra32.lst), compared as bytes.
set(list update/movra32.lst)
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files
  "${WORK}/native/${list}" "${WORK}/cross/${list}" RESULT_VARIABLE differ)
if(NOT differ EQUAL 0)
  string(APPEND failures "the lists differ: ${WORK}/native/${list} ${WORK}/cross/${list}\n")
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
message(STATUS "POSIX and ${NAME} builds: exit code ${nativeCode}, the same ${size}-byte list")
