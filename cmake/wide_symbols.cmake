# The wide_symbols test: every symbol a *_avx2.cpp object defines for the
# linker must lie in an avx2 namespace. Anything else (a weak template
# instance, an inline function, a public routine outside the namespace) is
# code compiled for AVX2 that the linker could choose for the portable build
# as well, and that would stop a processor without AVX2.
#
# Run as: cmake -DNM=<nm> -DCXXFILT=<c++filt> -DOBJECT_LIST=<file> -P wide_symbols.cmake
# OBJECT_LIST names a file holding the core's object files, one per line.
#
# Common symbols are the one exception: they are zero-filled data with no
# instructions (the library's empty function objects become such under
# -fno-weak), so the linker picking one of them runs no AVX2 code.

foreach(var NM CXXFILT OBJECT_LIST)
  if(NOT ${var})
    message(FATAL_ERROR "wide_symbols: ${var} is not set")
  endif()
endforeach()

file(STRINGS "${OBJECT_LIST}" objects)
list(FILTER objects INCLUDE REGEX "_avx2\\.cpp\\.o(bj)?$")
if(NOT objects)
  message(FATAL_ERROR "wide_symbols: no *_avx2 object among the core's objects")
endif()

set(bad "")
foreach(obj IN LISTS objects)
  if(NOT EXISTS "${obj}")
    message(FATAL_ERROR "wide_symbols: ${obj} does not exist")
  endif()
  # POSIX format: name, type, value, size. Global and defined only.
  execute_process(COMMAND "${NM}" -P -g --defined-only "${obj}"
                  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wide_symbols: ${NM} failed on ${obj}")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX MATCH "^([^ ]+) ([A-Za-z]) " m "${line}")
    if(NOT m)
      message(FATAL_ERROR "wide_symbols: cannot read the nm line '${line}'")
    endif()
    set(name "${CMAKE_MATCH_1}")
    set(type "${CMAKE_MATCH_2}")
    if(type STREQUAL "C")
      continue()
    endif()
    # The unwinder's pointer to the C++ personality routine is data, shared
    # by every object that can pass an exception on; no instruction in it.
    if(name STREQUAL "DW.ref.__gxx_personality_v0")
      continue()
    endif()
    # AddressSanitizer's one-definition indicators carry the name of the
    # variable they watch.
    string(REGEX REPLACE "^__odr_asan(\\.|_gen_)" "" name "${name}")
    list(APPEND names "${name}")
  endforeach()
  if(NOT names)
    continue()
  endif()
  string(REPLACE ";" "\n" raw "${names}")
  set(tmp "${CMAKE_CURRENT_BINARY_DIR}/wide_symbols_names.txt")
  file(WRITE "${tmp}" "${raw}\n")
  execute_process(COMMAND "${CXXFILT}" INPUT_FILE "${tmp}" OUTPUT_VARIABLE demangled
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wide_symbols: ${CXXFILT} failed")
  endif()
  string(REPLACE "\n" ";" demangled "${demangled}")
  foreach(sym IN LISTS demangled)
    if(sym STREQUAL "")
      continue()
    endif()
    # The qualified name only: drop the parameter list, then look for an
    # avx2 component in it.
    string(REGEX REPLACE "\\(.*$" "" qualified "${sym}")
    if(NOT qualified MATCHES "(^|::| )avx2::")
      string(APPEND bad "  ${obj}: ${sym}\n")
    endif()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "symbols of AVX2 objects outside an avx2 namespace:\n${bad}")
endif()
list(LENGTH objects n)
message(STATUS "wide_symbols: ${n} AVX2 objects, every exported symbol in an avx2 namespace")
