# The project's version, and zq_build_info(LIBRARY): adds build_info.cc (the version and the
# source's commit, refreshed on every build, rewritten only when they changed) to LIBRARY.
set(ZQ_VERSION 0.1.0)
set(ZQ_BUILD_INFO_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/build_info.cmake)
function(zq_build_info library)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${library}_build_info.cc)
  add_custom_target(${library}_build_info
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} -DOUT=${out}
            -DVERSION=${ZQ_VERSION} -P ${ZQ_BUILD_INFO_SCRIPT}
    BYPRODUCTS ${out} VERBATIM)
  target_sources(${library} PRIVATE ${out})
  add_dependencies(${library} ${library}_build_info)
endfunction()
