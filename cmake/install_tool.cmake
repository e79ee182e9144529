# Installs the scripts of tools/ (run-qemu, enroll-keys) with their version and data folder
# filled in (cmake/install.cmake sets ZQ_TOOLS_DIR, ZQ_SCRIPTS, ZQ_VERSION, ZQ_STAGE, ZQ_BINDIR,
# ZQ_DATADIR). CMAKE_INSTALL_PREFIX is the prefix of this install (cmake --install --prefix);
# file(INSTALL) adds DESTDIR.
# The data folder is written as a path from the installed script's folder (an absolute DATADIR
# stays absolute), so that a tree staged under DESTDIR, or moved, runs where it lies.
set(bindir "${ZQ_BINDIR}")
set(datadir "${ZQ_DATADIR}")
foreach(d bindir datadir)
  if(NOT IS_ABSOLUTE "${${d}}")
    set(${d} "${CMAKE_INSTALL_PREFIX}/${${d}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${ZQ_DATADIR}")
  set(data "${datadir}")
else()
  file(RELATIVE_PATH data "${bindir}" "${datadir}")
endif()
foreach(script ${ZQ_SCRIPTS})
  file(READ "${ZQ_TOOLS_DIR}/${script}" text)
  foreach(pair "zq_version=\"\"|zq_version=\"${ZQ_VERSION}\""
               "zq_data=\"\"|zq_data=\"${data}\"")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    string(FIND "${text}" "\n${from}\n" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "tools/${script} has no line '${from}' to fill in")
    endif()
    string(REPLACE "\n${from}\n" "\n${to}\n" text "${text}")
  endforeach()
  file(WRITE "${ZQ_STAGE}/${script}" "${text}")
  file(INSTALL "${ZQ_STAGE}/${script}" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZQ_BINDIR}"
       FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                        WORLD_READ WORLD_EXECUTE)
endforeach()
