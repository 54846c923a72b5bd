# check_manual_page.cmake - renders the manual page as man would, with every groff warning on, and
# fails on any warning or error. Without groff (Debian's groff-base) it says so and the test is
# reported as skipped.
#   cmake -DPAGE=<build>/doc/vestral.1 -P check_manual_page.cmake
find_program(GROFF groff)
if(NOT GROFF)
  message("groff not found (Debian's groff-base): the manual page was not rendered")
  return()
endif()
execute_process(COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT status EQUAL 0 OR NOT output STREQUAL "" OR NOT errors STREQUAL "")
  message(FATAL_ERROR "groff -man -ww -z ${PAGE} exited with ${status}:\n${errors}${output}")
endif()
# The page as built from its template: no placeholder left for man -l to show.
file(READ ${PAGE} page)
if(page MATCHES "@[A-Z_]+@")
  message(FATAL_ERROR "${PAGE} still holds ${CMAKE_MATCH_0}: it is the template, not the built page")
endif()
message("groff -man -ww -z ${PAGE}: no warning")
