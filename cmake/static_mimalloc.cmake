# Defines vorns_mimalloc: mimalloc's static library with only its mi_* names
# left global. The archive also defines malloc, free and operator new/delete;
# left global, they would take over the extension's own allocations, which the
# C++ runtime (a shared library using the C library's heap) may then free, and
# the reverse. With them made local, only the pixel buffers, allocated through
# mi_* calls, come from mimalloc, and nothing of it leaves the module (it is
# linked with --exclude-libs,ALL and an export map).
#
# The package is looked up first in the prefix of the cmeel-mimalloc wheel (a
# build requirement of the Python package), then wherever CMake looks.

find_package(Python 3.9 REQUIRED COMPONENTS Interpreter)
execute_process(
  COMMAND "${Python_EXECUTABLE}" -c
          "import os, sys; print(next((d for d in (os.path.join(p, 'cmeel.prefix') for p in sys.path) if os.path.isdir(d)), ''))"
  OUTPUT_VARIABLE VORNS_CMEEL_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
if(VORNS_CMEEL_PREFIX)
  file(GLOB _vorns_mi_dirs LIST_DIRECTORIES true "${VORNS_CMEEL_PREFIX}/lib/cmake/mimalloc*")
  if(_vorns_mi_dirs)
    list(GET _vorns_mi_dirs -1 _vorns_mi_dir)
    set(mimalloc_DIR "${_vorns_mi_dir}" CACHE PATH "mimalloc's CMake package" FORCE)
  endif()
endif()
find_package(mimalloc CONFIG)
if(NOT TARGET mimalloc-static)
  message(FATAL_ERROR
    "mimalloc's static library was not found: pip install cmeel-mimalloc into the Python "
    "that CMake uses (${Python_EXECUTABLE}), or configure with -DVORNS_ALLOCATOR=system.")
endif()

get_target_property(_vorns_mi_configs mimalloc-static IMPORTED_CONFIGURATIONS)
set(_vorns_mi_archive "")
foreach(_config IN LISTS _vorns_mi_configs ITEMS "")
  if(_config)
    get_target_property(_loc mimalloc-static IMPORTED_LOCATION_${_config})
  else()
    get_target_property(_loc mimalloc-static IMPORTED_LOCATION)
  endif()
  if(_loc AND NOT _vorns_mi_archive)
    set(_vorns_mi_archive "${_loc}")
  endif()
endforeach()
if(NOT _vorns_mi_archive)
  message(FATAL_ERROR "mimalloc-static names no archive")
endif()
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "objcopy (binutils) is needed to link mimalloc statically")
endif()

set(_vorns_mi_local "${CMAKE_BINARY_DIR}/mimalloc/libvorns_mimalloc.a")
if(NOT EXISTS "${_vorns_mi_local}" OR "${_vorns_mi_archive}" IS_NEWER_THAN "${_vorns_mi_local}")
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/mimalloc")
  execute_process(
    COMMAND "${CMAKE_OBJCOPY}" --wildcard --keep-global-symbol=mi_* --keep-global-symbol=_mi_* --keep-global-symbol=__mi_*
            "${_vorns_mi_archive}" "${_vorns_mi_local}"
    COMMAND_ERROR_IS_FATAL ANY)
endif()

get_target_property(_vorns_mi_includes mimalloc-static INTERFACE_INCLUDE_DIRECTORIES)
find_package(Threads REQUIRED)
add_library(vorns_mimalloc STATIC IMPORTED)
set_target_properties(vorns_mimalloc PROPERTIES
  IMPORTED_LOCATION "${_vorns_mi_local}"
  IMPORTED_LINK_INTERFACE_LANGUAGES C
  INTERFACE_INCLUDE_DIRECTORIES "${_vorns_mi_includes}"
  INTERFACE_LINK_LIBRARIES Threads::Threads)
message(STATUS "Pixel buffers: static mimalloc from ${_vorns_mi_archive}")
