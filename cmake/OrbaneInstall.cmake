# Where `cmake --install` puts the plug-ins and the standalone app.
#
#   ORBANE_INSTALL_SCOPE=user    (default) the installing user's folders, read at install time:
#                                ~/.clap, ~/.lv2, ~/.vst3 and ~/.local/bin
#   ORBANE_INSTALL_SCOPE=system  /usr/lib/clap, /usr/lib/lv2, /usr/lib/vst3 and /usr/bin
#
# ORBANE_CLAP_INSTALL_SCOPE, the older name, still works: it decides when ORBANE_INSTALL_SCOPE
# is left empty. ORBANE_CLAP_INSTALL_DIR overrides the folder of Orbane.clap alone.

set(ORBANE_INSTALL_SCOPE "" CACHE STRING "Install for this user (user) or system-wide (system); empty follows ORBANE_CLAP_INSTALL_SCOPE")
set_property(CACHE ORBANE_INSTALL_SCOPE PROPERTY STRINGS "" user system)
set(ORBANE_CLAP_INSTALL_SCOPE "user" CACHE STRING "Older name of ORBANE_INSTALL_SCOPE: user or system")
set_property(CACHE ORBANE_CLAP_INSTALL_SCOPE PROPERTY STRINGS user system)

if(ORBANE_INSTALL_SCOPE)
    set(ORBANE_EFFECTIVE_INSTALL_SCOPE "${ORBANE_INSTALL_SCOPE}")
else()
    set(ORBANE_EFFECTIVE_INSTALL_SCOPE "${ORBANE_CLAP_INSTALL_SCOPE}")
endif()

if(NOT ORBANE_EFFECTIVE_INSTALL_SCOPE MATCHES "^(user|system)$")
    message(FATAL_ERROR "ORBANE_INSTALL_SCOPE must be user or system, not '${ORBANE_EFFECTIVE_INSTALL_SCOPE}'")
endif()

# The folder hosts search for one kind of product, as an install-time path: `user_folder` below
# the installing user's HOME, or `system_folder`. file(INSTALL) puts DESTDIR in front itself.
function(orbane_install_destination out_var user_folder system_folder)
    if(ORBANE_EFFECTIVE_INSTALL_SCOPE STREQUAL "system")
        set(${out_var} "${system_folder}" PARENT_SCOPE)
    else()
        set(${out_var} "\$ENV{HOME}/${user_folder}" PARENT_SCOPE)
    endif()
endfunction()

# Installs a plug-in bundle folder. `bundle_dir` may hold generator expressions and `..`.
function(orbane_install_bundle bundle_dir user_folder system_folder component)
    orbane_install_destination(destination "${user_folder}" "${system_folder}")
    install(CODE "
        get_filename_component(orbane_bundle \"${bundle_dir}\" ABSOLUTE)
        get_filename_component(orbane_bundle_name \"\${orbane_bundle}\" NAME)
        if(NOT orbane_bundle_name MATCHES \"^Orbane[.]\")
            message(FATAL_ERROR \"unexpected bundle \${orbane_bundle}\")
        endif()
        # A bundle from an older build may hold files this one no longer has.
        file(REMOVE_RECURSE \"${destination}/\${orbane_bundle_name}\")
        file(INSTALL DESTINATION \"${destination}\" TYPE DIRECTORY FILES \"\${orbane_bundle}\" USE_SOURCE_PERMISSIONS)"
        COMPONENT ${component})
endfunction()
