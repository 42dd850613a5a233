# The exit_destructors test: the extension registers no destructor of a static
# object to run at exit (it imports neither __cxa_atexit nor atexit). Pool
# workers and daemon threads may still be running core code while the exiting
# process runs those destructors, so every static the core reads is built once
# and never destroyed (src/never_destroyed.h).
#
# Run as: cmake -DNM=<nm> -DMODULE=<extension file> -P exit_destructors.cmake

foreach(var NM MODULE)
  if(NOT ${var})
    message(FATAL_ERROR "exit_destructors: ${var} is not set")
  endif()
endforeach()

execute_process(COMMAND "${NM}" -D --undefined-only "${MODULE}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "exit_destructors: ${NM} failed on ${MODULE}")
endif()
string(REGEX MATCHALL "[^\n]*(__cxa_atexit|[ \t]atexit)[^\n]*" found "${symbols}")
if(found)
  message(FATAL_ERROR "exit_destructors: ${MODULE} registers destructors to run at exit:\n${found}\n"
                      "build the static object with never_destroyed<build>() (src/never_destroyed.h)")
endif()
