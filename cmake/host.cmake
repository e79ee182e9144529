# Host build: the loader's portable logic as a library for x86_64, its unit tests, the tools.
# Options (set by the presets in CMakePresets.json):
#   ZQ_SANITIZE   everything built with AddressSanitizer and UndefinedBehaviorSanitizer
#   ZQ_FUZZ       the libFuzzer targets of fuzz/ instead of the tests (needs clang; sanitized)
#   ZQ_BENCH      also the benchmarks of bench/
option(ZQ_SANITIZE "build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(ZQ_FUZZ "build the libFuzzer targets of fuzz/ (clang)" OFF)
option(ZQ_BENCH "build the benchmarks in bench/" OFF)

if(ZQ_SANITIZE OR ZQ_FUZZ)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(ZQ_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz targets need clang (libFuzzer): configure with the fuzz preset")
  endif()
  # coverage for libFuzzer in every library a fuzz target links
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The inputs the tests take from other builds: the target builds' loaders
# (ZQ_BUILD_ROOT/<board>), the sample system (ZQ_BUILD_ROOT/sample) and the minimal UEFI
# environment (ZQ_BUILD_ROOT/firmware), which `make loader|sample|firmware` leave there.
set(ZQ_BUILD_ROOT ${CMAKE_SOURCE_DIR}/build CACHE PATH "folder of the target builds, sample and firmware")
set(ZQ_INPUT_SAMPLE ${ZQ_BUILD_ROOT}/sample)
set(ZQ_INPUT_FIRMWARE ${ZQ_BUILD_ROOT}/firmware/zqfw.elf)
set(ZQ_INPUT_UBOOT ${ZQ_BUILD_ROOT}/uboot)
include(${CMAKE_SOURCE_DIR}/cmake/boards.cmake)
set(ZQ_HOST_BOARD_SOURCES "")
foreach(board ${ZQ_BOARDS})
  set(ZQ_INPUT_LOADER_${board} ${ZQ_BUILD_ROOT}/${board}/bootstrap.efi)
  # (a board's object and registry entry are the target's: host boots make boards of their own)
  set(sources ${ZQ_BOARD_SOURCES_${board}})
  list(FILTER sources EXCLUDE REGEX "_target\\.cc$|/firmware_tables/")
  list(APPEND ZQ_HOST_BOARD_SOURCES ${sources})
endforeach()

set(ZQ_HOST_FLAGS
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/src" "SHELL:-iquote ${CMAKE_SOURCE_DIR}/include"
  "SHELL:-isystem ${CMAKE_SOURCE_DIR}/src/host/efi-host" "SHELL:-isystem /usr/include/efi"
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Wall -Wextra -Wno-unused-parameter)

# The loader's sources, unchanged, with the host platform in place of its target-only code
# (src/host: src/*_target.cc as the host has them, and the host boots' runner). The loader's
# standard output is the host console stream: its sources read src/host/loader_stdio.h first.
set(ZQ_HOST_LOADER_SOURCES ${LOADER_SOURCES} ${ZQ_HOST_BOARD_SOURCES})
file(GLOB ZQ_HOST_PLATFORM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/host/*.cc)
set_source_files_properties(${ZQ_HOST_LOADER_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-include;${CMAKE_SOURCE_DIR}/src/host/loader_stdio.h")
add_library(zq_loader STATIC ${ZQ_HOST_LOADER_SOURCES} ${ZQ_HOST_PLATFORM_SOURCES})
target_compile_options(zq_loader PUBLIC ${ZQ_HOST_FLAGS} PRIVATE -fno-strict-aliasing)
target_include_directories(zq_loader PUBLIC ${CMAKE_SOURCE_DIR}/src/host)
target_compile_definitions(zq_loader PUBLIC ZQ_COMPILER_VERSION="${CMAKE_CXX_COMPILER_VERSION}")

# The firmware-table readers (src/firmware_tables: the device tree over Debian's libfdt, ACPI
# SPCR), pure functions that the generic board's loader links.
file(GLOB ZQ_FIRMWARE_TABLES_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/firmware_tables/*.cc)
add_library(zq_firmware_tables STATIC ${ZQ_FIRMWARE_TABLES_SOURCES})
target_compile_options(zq_firmware_tables PUBLIC ${ZQ_HOST_FLAGS})
target_link_libraries(zq_firmware_tables PUBLIC fdt)
target_link_libraries(zq_loader PUBLIC zq_firmware_tables)

enable_testing()

# zq_add_subdirs(FOLDER): every FOLDER/*/CMakeLists.txt, built in the same place of the tree
function(zq_add_subdirs folder)
  file(GLOB lists CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*/CMakeLists.txt)
  foreach(f ${lists})
    get_filename_component(d ${f} DIRECTORY)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
    add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
  endforeach()
endfunction()

# The tools (the image tool and its library) add themselves here.
zq_add_subdirs(tools)

if(ZQ_FUZZ)
  add_subdirectory(${CMAKE_SOURCE_DIR}/fuzz ${CMAKE_BINARY_DIR}/fuzz)
  return()
endif()

find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB ZQ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
# (with the test doubles of tests/fakes)
add_library(zq_test_support STATIC ${ZQ_SUPPORT_SOURCES} ${CMAKE_SOURCE_DIR}/tests/fakes/efi_fake.cc)
# (the boot model takes MD5 from the image tool's wrapper over nettle and CRC-32 from zlib)
target_link_libraries(zq_test_support PUBLIC zq_loader zq_host_boot GTest::gtest zqimage_lib z)
target_include_directories(zq_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support
  ${CMAKE_SOURCE_DIR}/tests/fakes PRIVATE ${CMAKE_SOURCE_DIR}/tools)
# where the host boots find their inputs (the image tool of this build tree, the zynqmp loader,
# the sample system)
target_compile_definitions(zq_test_support PUBLIC ZQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PRIVATE ZQ_INPUT_ZQIMAGE="$<TARGET_FILE:zqimage>" ZQ_INPUT_LOADER="${ZQ_INPUT_LOADER_zynqmp}"
  ZQ_INPUT_SAMPLE="${ZQ_INPUT_SAMPLE}")

file(GLOB ZQ_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cc)
add_executable(unit_tests ${ZQ_UNIT_TESTS})
target_link_libraries(unit_tests PRIVATE zq_test_support GTest::gtest_main zqimage_lib zq_firmware_tables)
# (the image tool's MD5 wrapper over nettle is the unit tests' reference: "zqimage/md5.h")
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)
target_compile_definitions(unit_tests PRIVATE ZQ_INPUT_ZQIMAGE="$<TARGET_FILE:zqimage>"
  ZQ_INPUT_LOADER_DIR="${ZQ_BUILD_ROOT}")
add_dependencies(unit_tests zqimage)
if(ZQ_SANITIZE)
  # one run of every unit test under the sanitizers (the host-asan preset)
  add_test(NAME unit_tests COMMAND unit_tests --gtest_brief=1)
  set_tests_properties(unit_tests PROPERTIES LABELS sanitized)
else()
  gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 30)
endif()

# The key that the signing tests sign with and whose certificate the Secure Boot firmware of
# the tests trusts (tools/run-qemu --secure-boot: Debian's test key, enrolled in its variable
# store); the passphrase as zqimage takes it (pass:TEXT, env:VARIABLE, file:PATH).
set(ZQ_SECURE_BOOT_KEY /usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.key CACHE FILEPATH
    "private key (PEM) of the signing tests")
set(ZQ_SECURE_BOOT_CERT /usr/share/qemu-efi-aarch64/PkKek-1-snakeoil.pem CACHE FILEPATH
    "certificate (PEM) of that key, enrolled in the Secure Boot firmware of the tests")
set(ZQ_SECURE_BOOT_PASS pass:snakeoil CACHE STRING "passphrase of that key, as zqimage takes it")

# The environment of the tests that run programs of other builds (tests/qemu, tests/zqimage):
#   ZQ_ZQIMAGE ZQ_EXPECT ZQ_LOADER_<BOARD> (each board of boards.txt, in capitals) ZQ_SAMPLE
#   ZQ_FIRMWARE ZQ_SECURE_BOOT_KEY ZQ_SECURE_BOOT_CERT ZQ_SECURE_BOOT_PASS ZQ_UBOOT ZQ_BOARD_TABLE
set(ZQ_TEST_ENVIRONMENT
  ZQ_SECURE_BOOT_KEY=${ZQ_SECURE_BOOT_KEY}
  ZQ_SECURE_BOOT_CERT=${ZQ_SECURE_BOOT_CERT}
  ZQ_SECURE_BOOT_PASS=${ZQ_SECURE_BOOT_PASS}
  ZQ_ZQIMAGE=$<TARGET_FILE:zqimage>
  ZQ_EXPECT=$<TARGET_FILE:zq_expect>
  ZQ_SAMPLE=${ZQ_INPUT_SAMPLE}
  ZQ_FIRMWARE=${ZQ_INPUT_FIRMWARE}
  ZQ_UBOOT=${ZQ_INPUT_UBOOT}
  ZQ_BOARD_TABLE=${ZQ_BOARD_TABLE})
foreach(board ${ZQ_BOARDS})
  string(TOUPPER ${board} upper)
  list(APPEND ZQ_TEST_ENVIRONMENT ZQ_LOADER_${upper}=${ZQ_INPUT_LOADER_${board}})
endforeach()

# Further test suites add themselves here.
zq_add_subdirs(tests)

# make install: the tools, man pages, completions, docs and built loaders (cmake/install.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake)

if(ZQ_BENCH)
  add_subdirectory(${CMAKE_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/bench)
endif()
