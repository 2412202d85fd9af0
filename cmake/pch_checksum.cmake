# Writes the checksum ccache hashes in place of a precompiled header (pch_external_checksum):
# GCC's .gch and clang's .pch files differ from build to build, so hashing them would make every
# file that uses one miss the cache in another clone. The checksum covers what the header expands
# to and the flags it was built with, with this clone's folders taken out. CHECKSUM is the
# compiler's file with ".sum" added, where ccache looks for it.
#   cmake -DHEADER=<cmake_pch.hxx> -DCHECKSUM=<cmake_pch.hxx.gch.sum> -DSOURCE_DIR=... -DBINARY_DIR=...
#         -P pch_checksum.cmake -- <compiler> <flags...>
set(command "")
set(take OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(take)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(take ON)
    endif()
endforeach()

execute_process(COMMAND ${command} -w -E -P -x c++-header ${HEADER}
    OUTPUT_VARIABLE expanded RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "Could not expand ${HEADER}")
endif()

string(JOIN "\n" text ${command} ${expanded})
string(REPLACE "${BINARY_DIR}" "<build>" text "${text}")
string(REPLACE "${SOURCE_DIR}" "<source>" text "${text}")
string(SHA256 sum "${text}")
file(WRITE "${CHECKSUM}" "${sum}\n")
