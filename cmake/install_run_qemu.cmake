# Installs tools/run-qemu with its version and data folder filled in (cmake/install.cmake sets
# ZQ_RUN_QEMU, ZQ_VERSION, ZQ_STAGE, ZQ_BINDIR, ZQ_DATADIR). CMAKE_INSTALL_PREFIX is the
# prefix of this install (cmake --install --prefix); file(INSTALL) adds DESTDIR.
file(READ "${ZQ_RUN_QEMU}" text)
foreach(pair "zq_version=\"\"|zq_version=\"${ZQ_VERSION}\""
             "zq_data=\"\"|zq_data=\"${CMAKE_INSTALL_PREFIX}/${ZQ_DATADIR}\"")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  string(FIND "${text}" "\n${from}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tools/run-qemu has no line '${from}' to fill in")
  endif()
  string(REPLACE "\n${from}\n" "\n${to}\n" text "${text}")
endforeach()
file(WRITE "${ZQ_STAGE}/run-qemu" "${text}")
file(INSTALL "${ZQ_STAGE}/run-qemu" DESTINATION "${CMAKE_INSTALL_PREFIX}/${ZQ_BINDIR}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                      WORLD_READ WORLD_EXECUTE)
