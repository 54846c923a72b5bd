# wine_session.cmake - readies Wine for the tests of the Windows build; ctest runs it as it reads
# the tests, before it discovers them, since discovering a test executable already runs it.
# Expects VESTRAL_WINE (wine64), VESTRAL_WINESERVER, VESTRAL_WINE_PREFIX and
# VESTRAL_WINE_ENVIRONMENT (the variables every run gets, the prefix among them).
set(wine_env env ${VESTRAL_WINE_ENVIRONMENT})

# Making the prefix takes about 10 s, once per build folder.
if(NOT EXISTS "${VESTRAL_WINE_PREFIX}/system.reg")
  message(STATUS "Making the Wine prefix ${VESTRAL_WINE_PREFIX}")
  execute_process(COMMAND ${wine_env} ${VESTRAL_WINE} wineboot --init
    INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
  execute_process(COMMAND ${wine_env} ${VESTRAL_WINESERVER} -w)
endif()

# A server that stays up to a minute after the last run, and Wine's background services, started
# with every standard stream on /dev/null: a service started by a test would inherit that test's
# output pipe, and every captured run would then wait seconds for the pipe's end. A server that is
# already up answers with an error and is kept.
execute_process(COMMAND ${wine_env} ${VESTRAL_WINESERVER} -p60
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
execute_process(COMMAND ${wine_env} ${VESTRAL_WINE} wineboot
  INPUT_FILE /dev/null OUTPUT_FILE /dev/null ERROR_FILE /dev/null)
