# Target build: bootstrap.elf (linked, with symbols) and bootstrap.efi (PE32+ for AArch64).
include(${CMAKE_SOURCE_DIR}/cmake/boards.cmake)
set(BOARD "zynqmp" CACHE STRING "board to build the loader for (a board of boards.txt)")
set(PICOLIBC /usr/lib/picolibc/aarch64-linux-gnu)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE GCC_INCLUDE OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpfullversion
                OUTPUT_VARIABLE GCC_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)

# Target-only code: the entry, the run-time support, the C library's streams, the link
# layout's symbols, the system-register reads; the board's sources (boards.txt), with its
# object and registry entry.
# Headers the target chooses for an interface: src/ARCH-arm64/inc (physical memory, inline).
# (Host builds put the host platform in their place, src/host and cmake/host.cmake.)
set(TARGET_ONLY_SOURCES src/startup_target.cc src/console_target.cc src/link_layout_target.cc
  src/ARCH-arm64/cpu_target.cc src/board_record_target.cc)
list(TRANSFORM TARGET_ONLY_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/)
if(NOT BOARD IN_LIST ZQ_BOARDS)
  string(REPLACE ";" ", " known "${ZQ_BOARDS}")
  message(FATAL_ERROR "unknown board '${BOARD}' (boards.txt has ${known})")
endif()
# a loader without a platform (ram "-" in boards.txt) stops before its banner: it measures
# nothing and links the stand-in of src/module_measure_none.cc instead of the measurements
if(ZQ_BOARD_RAM_${BOARD} STREQUAL "-")
  list(TRANSFORM LOADER_SOURCES REPLACE "/src/module_measure\\.cc$" "/src/module_measure_none.cc")
endif()

# the board's name where the image tool reads it (src/board_record.h)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/board_record_target.cc PROPERTIES
  COMPILE_DEFINITIONS "ZQ_BOARD_RECORD_NAME=\"${BOARD}\"")
add_executable(bootstrap.elf ${LOADER_SOURCES} ${TARGET_ONLY_SOURCES} ${ZQ_BOARD_SOURCES_${BOARD}})
target_compile_options(bootstrap.elf PRIVATE "SHELL:-iquote ${CMAKE_SOURCE_DIR}/src"
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/include"
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/src/ARCH-arm64/inc")
target_compile_definitions(bootstrap.elf PRIVATE ZQ_COMPILER_VERSION="${GCC_VERSION}")
target_compile_options(bootstrap.elf PRIVATE
  # size: each function and object in a section of its own for the linker's gc, nothing exported
  # (with -shared every global would be, and so kept); -Os throughout, as the bulk copies and
  # fills are picolibc's assembly routines (tools/check-bulk-routines.sh); no frame pointer; the
  # tiny code model (the loader's code and data span far less than its 1 MiB: one ADR or
  # literal load per address instead of an ADRP pair); unaligned accesses where the compiler
  # finds them shorter (UEFI on AArch64 runs with alignment checks off and memory cacheable,
  # which picolibc's copy and fill routines need anyway)
  -Os -ffunction-sections -fdata-sections -fvisibility=hidden -fomit-frame-pointer -mcmodel=tiny
  -fpic -ffreestanding -fno-stack-protector -fshort-wchar -fno-strict-aliasing
  -fno-delete-null-pointer-checks
  -nostdinc "SHELL:-isystem ${PICOLIBC}/include/release" "SHELL:-isystem ${GCC_INCLUDE}"
  "SHELL:-isystem /usr/include/efi" "SHELL:-isystem /usr/include/efi/aarch64"
  -ftls-model=local-exec
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Wall -Wextra -Wno-unused-parameter
  $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables>)
set(LDS ${CMAKE_SOURCE_DIR}/src/ARCH-arm64/bootstrap.ld)
# libefi.a's init.o (which also holds InitializeLib) defines memcpy and memset as byte loops.
# A copy of the library with those two made weak lets picolibc's optimized routines win.
set(LIBEFI_WEAK ${CMAKE_BINARY_DIR}/libefi-weak.a)
add_custom_command(OUTPUT ${LIBEFI_WEAK}
  COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=memcpy --weaken-symbol=memset --weaken-symbol=memmove
          /usr/lib/libefi.a ${LIBEFI_WEAK}
  DEPENDS /usr/lib/libefi.a VERBATIM)
add_custom_target(libefi_weak DEPENDS ${LIBEFI_WEAK})
set_target_properties(bootstrap.elf PROPERTIES LINK_DEPENDS ${LDS})
target_link_options(bootstrap.elf PRIVATE
  -nostdlib -nostartfiles -Wl,-znocombreloc -shared -Wl,-Bsymbolic -Wl,--no-undefined
  # bootstrap.elf is only the input of the PE conversion, which copies sections (make-efi.sh):
  # its one RWX segment is never loaded as such, and the build-id note is discarded by the
  # link map; no warnings about either on every build
  -Wl,--no-warn-rwx-segments -Wl,--build-id=none
  # gc of what nothing references; the libraries' symbols local (not exported, so not kept);
  # picolibc's integer-only printf (as its specs select it for -DPICOLIBC_INTEGER_PRINTF_SCANF)
  -Wl,--gc-sections -Wl,--exclude-libs,ALL -Wl,--defsym=vfprintf=__i_vfprintf
  -Wl,-T,${LDS} -Wl,--defsym=EFI_SUBSYSTEM=0xa -Wl,-Map=${CMAKE_BINARY_DIR}/bootstrap.map
  /usr/lib/crt0-efi-aarch64.o)
target_link_libraries(bootstrap.elf PRIVATE
  -Wl,-u,memcpy -Wl,-u,memmove -Wl,-u,memset ${PICOLIBC}/lib/release/libc.a
  -Wl,--start-group ${LIBEFI_WEAK} /usr/lib/libgnuefi.a ${PICOLIBC}/lib/release/libc.a ${LIBGCC} -Wl,--end-group)
add_dependencies(bootstrap.elf libefi_weak)

# A board that reads device trees links Debian's libfdt, its static library for AArch64
# (libfdt-dev:arm64, unpacked into the build tree by tools/fetch-libfdt.sh: it cannot be
# installed beside the host's libfdt-dev). It is built with the stack protector; the board
# provides the guard.
if(ZQ_BOARD_SOURCES_${BOARD} MATCHES "/firmware_tables/dt_console\\.cc")
  set(ZQ_LIBFDT ${CMAKE_BINARY_DIR}/libfdt-arm64)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/tools/fetch-libfdt.sh ${ZQ_LIBFDT}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "tools/fetch-libfdt.sh ${ZQ_LIBFDT} failed")
  endif()
  target_compile_options(bootstrap.elf PRIVATE "SHELL:-isystem ${ZQ_LIBFDT}/usr/include")
  target_link_libraries(bootstrap.elf PRIVATE ${ZQ_LIBFDT}/usr/lib/aarch64-linux-gnu/libfdt.a
                        ${PICOLIBC}/lib/release/libc.a)
endif()

# the banner's build line: the build number and date of the source's last commit, taken on
# every build (cmake/loader_build_info.cmake rewrites the header only when they change)
set(ZQ_LOADER_BUILD_INFO ${CMAKE_CURRENT_BINARY_DIR}/loader_build_info.h)
add_custom_target(loader_build_info
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${ZQ_LOADER_BUILD_INFO}
          -P ${CMAKE_SOURCE_DIR}/cmake/loader_build_info.cmake
  BYPRODUCTS ${ZQ_LOADER_BUILD_INFO} VERBATIM)
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/startup.cc PROPERTIES
  COMPILE_OPTIONS "-include;${ZQ_LOADER_BUILD_INFO}" OBJECT_DEPENDS ${ZQ_LOADER_BUILD_INFO})
add_dependencies(bootstrap.elf loader_build_info)

# bootstrap.efi appears only when both checks pass (a failed check leaves none to be taken
# for up to date)
add_custom_command(OUTPUT bootstrap.efi
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/make-efi.sh bootstrap.elf bootstrap.efi.new
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/check-bulk-routines.sh bootstrap.elf
  COMMAND sh ${CMAKE_SOURCE_DIR}/tools/check-loader-size.sh ${BOARD} bootstrap.elf
          bootstrap.efi.new
  COMMAND mv bootstrap.efi.new bootstrap.efi
  DEPENDS bootstrap.elf ${CMAKE_SOURCE_DIR}/tools/make-efi.sh
          ${CMAKE_SOURCE_DIR}/tools/check-bulk-routines.sh ${CMAKE_SOURCE_DIR}/tools/check-loader-size.sh
          ${ZQ_BOARD_TABLE}
  VERBATIM)
add_custom_target(efi ALL DEPENDS bootstrap.efi)
