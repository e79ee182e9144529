# Host build: the loader's portable logic as a library for x86_64, its unit tests, the tools.
find_package(GTest REQUIRED)
enable_testing()

set(ZQ_HOST_FLAGS
  "SHELL:-iquote ${CMAKE_SOURCE_DIR}/src"
  "SHELL:-isystem ${CMAKE_SOURCE_DIR}/tests/support/efi-host" "SHELL:-isystem /usr/include/efi"
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=
  -Wall -Wextra -Wno-unused-parameter)

# The loader's sources, unchanged; standard output and exit are routed to the test harness.
add_library(zq_loader STATIC ${LOADER_SOURCES} ${CMAKE_SOURCE_DIR}/src/ARCH-arm64/board_zynqmp.cc
  ${CMAKE_SOURCE_DIR}/src/ARCH-arm64/board_qemu_virt.cc)
target_compile_options(zq_loader PUBLIC ${ZQ_HOST_FLAGS}
  PRIVATE "SHELL:-include ${CMAKE_SOURCE_DIR}/tests/support/host_env.h" -fno-strict-aliasing)
target_compile_definitions(zq_loader PUBLIC ZQ_HOST=1 ZQ_BOARD_NAME="host"
  ZQ_COMPILER_VERSION="${CMAKE_CXX_COMPILER_VERSION}")

file(GLOB ZQ_SUPPORT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/support/*.cc)
add_library(zq_test_support STATIC ${ZQ_SUPPORT_SOURCES})
target_link_libraries(zq_test_support PUBLIC zq_loader GTest::gtest)
target_include_directories(zq_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(zq_test_support PUBLIC ZQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

file(GLOB ZQ_UNIT_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cc)
add_executable(unit_tests ${ZQ_UNIT_TESTS})
# the loader library and the test support refer to each other (console, platform, fakes)
target_link_libraries(unit_tests PRIVATE -Wl,--start-group zq_test_support zq_loader -Wl,--end-group
  GTest::gtest_main zqimage_lib)
# (the image tool's MD5 wrapper over nettle is the unit tests' reference: "zqimage/md5.h")
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tools)
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 30)

# Tools and further test suites add themselves here.
file(GLOB ZQ_HOST_SUBDIRS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/*/CMakeLists.txt
     ${CMAKE_SOURCE_DIR}/tests/*/CMakeLists.txt)
foreach(f ${ZQ_HOST_SUBDIRS})
  get_filename_component(d ${f} DIRECTORY)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${d})
  add_subdirectory(${d} ${CMAKE_BINARY_DIR}/${rel})
endforeach()

# The benchmarks (bench/, make bench) are built only when asked for.
option(ZQ_BENCH "build the benchmarks in bench/" OFF)
if(ZQ_BENCH)
  add_subdirectory(${CMAKE_SOURCE_DIR}/bench ${CMAKE_BINARY_DIR}/bench)
endif()
