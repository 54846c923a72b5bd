# check_layering.cmake - fails when a source of the tool includes a header of a folder it must not
# depend on: base/ nothing of ours, platform/ only base/ and itself, the checksum engine
# (refresh/engine/) only base/, platform/ and itself. The other folders may reach app/ for
# ListUpdater, whose phases they define.
#   cmake -DSOURCE=<the source tree> -P check_layering.cmake
set(allowed_base "base/")
set(allowed_platform "base/|platform/")
set(allowed_refresh/engine "base/|platform/|refresh/engine/")
set(failures "")
foreach(folder base platform refresh/engine)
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
message("base/ includes nothing of ours; platform/ only base/ and itself; refresh/engine/ only "
        "base/, platform/ and itself")
