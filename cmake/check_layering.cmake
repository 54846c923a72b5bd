# check_layering.cmake - fails when a source of the tool includes a header of a folder it must not
# depend on: the checksum engine (refresh/engine/) only platform/ and itself, platform/ only
# itself. The other folders may reach app/ for ListUpdater, whose phases they define.
#   cmake -DSOURCE=<the source tree> -P check_layering.cmake
set(allowed_refresh/engine "platform/|refresh/engine/")
set(allowed_platform "platform/")
set(failures "")
foreach(folder refresh/engine platform)
  file(GLOB sources ${SOURCE}/${folder}/*.h ${SOURCE}/${folder}/*.cpp)
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include \"")
    foreach(line ${includes})
      if(NOT line MATCHES "^#include \"(${allowed_${folder}})")
        string(APPEND failures "\n  ${source}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "includes across the layers:${failures}")
endif()
message("refresh/engine/ includes only platform/ and itself; platform/ only itself")
