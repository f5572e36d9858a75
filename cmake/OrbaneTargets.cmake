# Links a consumer (test, benchmark, tool, plug-in binding) against the compiled shared code
# without compiling the JUCE modules again: it sees the same headers and the same
# configuration macros as the shared code, and links its archive.
function(orbane_link_shared_code target)
    target_include_directories(${target} PRIVATE
        $<TARGET_PROPERTY:Orbane,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE
        $<TARGET_PROPERTY:Orbane,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE Orbane)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()
