# write_if_changed(FILE TEXT): writes TEXT into FILE unless FILE holds it already, so that the
# files generated on every build leave an unchanged tree's build with nothing to do.
function(write_if_changed file text)
  set(old "")
  if(EXISTS "${file}")
    file(READ "${file}" old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()
