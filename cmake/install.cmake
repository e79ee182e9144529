# `make install PREFIX=... DESTDIR=...` (cmake --install of the host tree): the image tool,
# run-qemu and enroll-keys (with the version and the data folder filled in), their man pages
# (help2man from their --help), the bash completions, the docs, the kernels' header (include/zq/boot.h), and what the other builds left in
# ZQ_BUILD_ROOT (the loaders, the zcu102 firmware, U-Boot for zcu102) under
# share/zq-bootstrap/, laid out as build/ is.
include(GNUInstallDirs)
find_program(HELP2MAN help2man REQUIRED)

set(ZQ_MAN ${CMAKE_BINARY_DIR}/man)
set(ZQ_DATA_SUBDIR zq-bootstrap)
add_custom_command(OUTPUT ${ZQ_MAN}/zqimage.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_MAN}
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/man/zqimage-details.sh $<TARGET_FILE:zqimage> > ${ZQ_MAN}/zqimage.h2m
  COMMAND ${HELP2MAN} --no-info --version-string=${ZQ_VERSION}
          --name "pack and inspect boot images of the Zq Bootstrapper"
          --include ${ZQ_MAN}/zqimage.h2m --output ${ZQ_MAN}/zqimage.1 $<TARGET_FILE:zqimage>
  DEPENDS zqimage ${CMAKE_SOURCE_DIR}/tools/man/zqimage-details.sh VERBATIM)
add_custom_command(OUTPUT ${ZQ_MAN}/run-qemu.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_MAN}
  COMMAND ${HELP2MAN} --no-info --version-string=${ZQ_VERSION}
          --name "boot a Zq Bootstrapper image in QEMU and copy its console"
          --include ${CMAKE_SOURCE_DIR}/tools/man/run-qemu.h2m --output ${ZQ_MAN}/run-qemu.1
          ${CMAKE_SOURCE_DIR}/tools/run-qemu
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/run-qemu ${CMAKE_SOURCE_DIR}/tools/man/run-qemu.h2m VERBATIM)
add_custom_command(OUTPUT ${ZQ_MAN}/enroll-keys.1
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ZQ_MAN}
  COMMAND ${HELP2MAN} --no-info --version-string=${ZQ_VERSION}
          --name "make a QEMU variable store with one's own Secure Boot keys"
          --include ${CMAKE_SOURCE_DIR}/tools/man/enroll-keys.h2m --output ${ZQ_MAN}/enroll-keys.1
          ${CMAKE_SOURCE_DIR}/tools/enroll-keys
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/enroll-keys ${CMAKE_SOURCE_DIR}/tools/man/enroll-keys.h2m VERBATIM)
add_custom_target(man ALL DEPENDS ${ZQ_MAN}/zqimage.1 ${ZQ_MAN}/run-qemu.1 ${ZQ_MAN}/enroll-keys.1)

install(TARGETS zqimage RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# run-qemu and enroll-keys with zq_version and zq_data set (at install time: the prefix may be
# given then)
install(CODE "set(ZQ_TOOLS_DIR \"${CMAKE_SOURCE_DIR}/tools\")
  set(ZQ_SCRIPTS run-qemu enroll-keys)
  set(ZQ_VERSION \"${ZQ_VERSION}\")
  set(ZQ_STAGE \"${CMAKE_BINARY_DIR}/install-stage\")
  set(ZQ_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(ZQ_DATADIR \"${CMAKE_INSTALL_DATADIR}/${ZQ_DATA_SUBDIR}\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/cmake/install_tool.cmake)
install(FILES ${ZQ_MAN}/zqimage.1 ${ZQ_MAN}/run-qemu.1 ${ZQ_MAN}/enroll-keys.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${CMAKE_SOURCE_DIR}/tools/completion/zqimage ${CMAKE_SOURCE_DIR}/tools/completion/run-qemu
        ${CMAKE_SOURCE_DIR}/tools/completion/enroll-keys
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
# the header that kernels build against
install(FILES ${CMAKE_SOURCE_DIR}/include/zq/boot.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zq)
# the docs with the pictures they show
file(GLOB ZQ_DOCS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/docs/*.md ${CMAKE_SOURCE_DIR}/docs/*.png)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${ZQ_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
# the minimal kernel that docs/kernel-interface.md starts a kernel author from, beside the docs
install(FILES ${CMAKE_SOURCE_DIR}/tests/payloads/minimal/Makefile ${CMAKE_SOURCE_DIR}/tests/payloads/minimal/kernel.c
        ${CMAKE_SOURCE_DIR}/tests/payloads/minimal/kernel.ld ${CMAKE_SOURCE_DIR}/tests/payloads/minimal/start.S
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/minimal)
# the board table (the completion of --board reads it) and every board's loader
install(FILES ${ZQ_BOARD_TABLE} DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZQ_DATA_SUBDIR})
foreach(board ${ZQ_BOARDS})
  install(FILES ${ZQ_BUILD_ROOT}/${board}/bootstrap.efi ${ZQ_BUILD_ROOT}/${board}/bootstrap.elf
          DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZQ_DATA_SUBDIR}/${board} OPTIONAL)
endforeach()
install(FILES ${ZQ_BUILD_ROOT}/firmware/zqfw.elf
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZQ_DATA_SUBDIR}/firmware OPTIONAL)
install(FILES ${ZQ_BUILD_ROOT}/uboot/u-boot.elf ${ZQ_BUILD_ROOT}/uboot/zcu102-qemu.dtb
        DESTINATION ${CMAKE_INSTALL_DATADIR}/${ZQ_DATA_SUBDIR}/uboot OPTIONAL)
