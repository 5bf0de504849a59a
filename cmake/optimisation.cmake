# Whole-program optimisation for optimised builds: the conversion's hot path
# runs through the reader, the number forms and the writer, which live in
# separate files, and inlining across them is worth a fifth of its cost.
if(NOT DEFINED CMAKE_INTERPROCEDURAL_OPTIMIZATION)
    include(CheckIPOSupported)
    check_ipo_supported(RESULT ipo_supported OUTPUT ipo_output LANGUAGES CXX)
    if(ipo_supported)
        set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELEASE ON)
        set(CMAKE_INTERPROCEDURAL_OPTIMIZATION_RELWITHDEBINFO ON)
    else()
        message(STATUS "No interprocedural optimisation: ${ipo_output}")
    endif()
endif()

option(MESH_CONVERT_STATIC_RUNTIME
    "Link the C++ runtime into the executable: loading it at start-up costs more than a large conversion"
    ON)

function(mesh_convert_static_runtime target)
    if(MESH_CONVERT_STATIC_RUNTIME AND NOT MSVC AND NOT WIN32)
        target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
    endif()
endfunction()
