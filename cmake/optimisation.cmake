# Whole-program optimisation for the tool's own code in optimised builds: the
# conversion's hot path runs through the reader, the number forms and the
# writer, which live in separate files, and inlining across them saves about
# a tenth of its instructions.
option(MESH_CONVERT_IPO "Interprocedural optimisation of the tool in optimised builds" ON)
set(mesh_convert_ipo OFF)
# With GCC the objects link into programs built without it too (the tests,
# the benchmark); clang's need every linking program built for it, so clang
# builds go without.
if(MESH_CONVERT_IPO AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    include(CheckIPOSupported)
    check_ipo_supported(RESULT mesh_convert_ipo OUTPUT ipo_output LANGUAGES CXX)
    if(NOT mesh_convert_ipo)
        message(STATUS "No interprocedural optimisation: ${ipo_output}")
    endif()
endif()

function(mesh_convert_optimise target)
    if(mesh_convert_ipo)
        set_target_properties(${target} PROPERTIES
            INTERPROCEDURAL_OPTIMIZATION_RELEASE ON
            INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
    endif()
endfunction()

option(MESH_CONVERT_STATIC_RUNTIME
    "Link the C++ runtime into the executable: loading it costs 1.6 million instructions at every start"
    ON)

# On Linux the C library can go in as well: the tool calls nothing that
# needs it loaded at run time (no name service, no locale), and loading it
# and libm cost three times the instructions of converting a 1 KB listing,
# and about a millisecond, at every start.
option(MESH_CONVERT_STATIC_EXECUTABLE
    "On Linux, link the executable statically, C library and all" ON)

function(mesh_convert_static_runtime target)
    if(MESH_CONVERT_STATIC_RUNTIME AND NOT MSVC AND NOT WIN32)
        if(MESH_CONVERT_STATIC_EXECUTABLE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
            target_link_options(${target} PRIVATE -static)
        else()
            target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
        endif()
    endif()
endfunction()
