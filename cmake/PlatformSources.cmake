# Sources of one platform family are named *_posix.cpp or *_windows.cpp, and tests of one
# family's behaviour *_posix_test.cpp or *_windows_test.cpp; nothing else chooses.

# Leaves the other family's files out of the list named `variable`.
function(auto_pick_own_platform_only variable)
  if(WIN32)
    list(FILTER ${variable} EXCLUDE REGEX "_posix(_test)?\\.cpp$")
  else()
    list(FILTER ${variable} EXCLUDE REGEX "_windows(_test)?\\.cpp$")
  endif()
  set(${variable} ${${variable}} PARENT_SCOPE)
endfunction()
