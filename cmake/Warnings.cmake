# The project's warning set, given to each of the project's own targets by auto_pick_warnings().
# It is set per target rather than for the whole tree so that third-party code built here
# (GoogleTest's sources in the cross build) keeps its own flags; auto_pick_check_warnings()
# makes sure no project target is left without it.

set(_clang "$<CXX_COMPILER_ID:Clang,AppleClang>")
set(AUTO_PICK_WARNING_FLAGS
    -Wall
    -Wextra
    -Wshadow
    -Wnon-virtual-dtor
    -Wold-style-cast
    -Woverloaded-virtual
    -Wcast-qual
    -Wformat=2
    -Wimplicit-fallthrough
    -Wsuggest-override
    -Wconversion
    -Wsign-conversion
    # GCC's -Wnull-dereference reports paths it invents while inlining the standard library
    # (istreambuf_iterator), none in this code; Clang's looks at the source as written.
    $<${_clang}:-Wnull-dereference>
    $<${_clang}:-Winconsistent-missing-override>)
unset(_clang)

# Gives each named target the warning set, and -Werror with AUTO_PICK_WERROR.
function(auto_pick_warnings)
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE ${AUTO_PICK_WARNING_FLAGS})
    if(AUTO_PICK_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
    set_property(TARGET ${target} PROPERTY AUTO_PICK_WARNINGS ON)
  endforeach()
endfunction()

# Fails the configuration when a target that compiles the project's own sources (any folder of
# this tree) was not given the warning set, so that a new target cannot slip past it unnoticed.
function(auto_pick_check_warnings directory)
  get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_property(type TARGET ${target} PROPERTY TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      get_property(warned TARGET ${target} PROPERTY AUTO_PICK_WARNINGS)
      if(NOT warned)
        message(FATAL_ERROR "${target} (${directory}) has no warning set: call auto_pick_warnings(${target})")
      endif()
    endif()
  endforeach()
  get_property(subdirectories DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
  foreach(subdirectory IN LISTS subdirectories)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${subdirectory}" NORMALIZE inside)
    if(inside)
      auto_pick_check_warnings(${subdirectory})
    endif()
  endforeach()
endfunction()
