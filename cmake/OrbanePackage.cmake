# The Debian package: `cmake --build build --target package` writes orbane_<version>_amd64.deb
# into the build folder. It installs, below /usr:
#
#   lib/clap/Orbane.clap, lib/lv2/Orbane.lv2/, lib/vst3/Orbane.vst3/   the plug-ins
#   bin/Orbane, bin/orbane-render                                       the app and the renderer
#   share/applications/orbane.desktop, share/icons/hicolor/*/apps/      menu entry and icon
#   share/man/man1/orbane-render.1.gz (from its --help), Orbane.1.gz    manual pages
#   share/doc/orbane/copyright, changelog.gz
#
# The package's install rules form a component of their own ("deb"), left out of a plain
# `cmake --install`, so ORBANE_INSTALL_SCOPE keeps deciding where that one puts things.
# Generating the package needs help2man, rsvg-convert, gzip and dpkg-shlibdeps
# (scripts/setup.sh installs them).

if(NOT TARGET Orbane_Standalone OR NOT TARGET Orbane_VST3)
    message(STATUS "The Debian package needs Standalone and VST3 in ORBANE_JUCE_FORMATS; no package target")
    return()
endif()

set(ORBANE_PACKAGE_STAGE "${CMAKE_BINARY_DIR}/package-files")
set(orbane_lv2_bundle "${CMAKE_BINARY_DIR}/lv2/Orbane.lv2")
set(orbane_module_permissions OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(orbane_doc_dir "share/doc/orbane")

find_program(ORBANE_HELP2MAN help2man)
find_program(ORBANE_RSVG_CONVERT rsvg-convert)
find_program(ORBANE_GZIP gzip)

# Text files filled in now; the generated ones (manual pages, PNG icons, compressed changelog)
# are made when the package is assembled, so ordinary builds do not need the tools.
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright ${ORBANE_PACKAGE_STAGE}/copyright @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${ORBANE_PACKAGE_STAGE}/changelog @ONLY)

install(CODE "
    foreach(tool \"${ORBANE_HELP2MAN}\" \"${ORBANE_RSVG_CONVERT}\" \"${ORBANE_GZIP}\")
        if(NOT tool OR tool MATCHES \"-NOTFOUND$\")
            message(FATAL_ERROR \"packaging needs help2man, rsvg-convert and gzip: run scripts/setup.sh, then configure the build folder again\")
        endif()
    endforeach()
    set(stage \"${ORBANE_PACKAGE_STAGE}\")
    execute_process(
        COMMAND \"${ORBANE_HELP2MAN}\" --no-info --no-discard-stderr --version-string=${PROJECT_VERSION}
                \"--name=render audio files through a CLAP plug-in\" --section=1
                --output=\${stage}/orbane-render.1 \"$<TARGET_FILE:orbane-render>\"
        COMMAND_ERROR_IS_FATAL ANY)
    foreach(pair \"\${stage}/orbane-render.1;orbane-render.1.gz\" \"${PROJECT_SOURCE_DIR}/packaging/Orbane.1;Orbane.1.gz\"
                 \"\${stage}/changelog;changelog.gz\")
        list(GET pair 0 source)
        list(GET pair 1 target)
        execute_process(COMMAND \"${ORBANE_GZIP}\" -9nc \${source} OUTPUT_FILE \${stage}/\${target} COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    foreach(size 48 128 256)
        file(MAKE_DIRECTORY \${stage}/icons/\${size}x\${size})
        execute_process(
            COMMAND \"${ORBANE_RSVG_CONVERT}\" -w \${size} -h \${size} -o \${stage}/icons/\${size}x\${size}/orbane.png
                    \"${PROJECT_SOURCE_DIR}/packaging/orbane.svg\"
            COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
    " COMPONENT deb EXCLUDE_FROM_ALL)

# Plug-ins: loadable modules, stripped, not executable.
install(TARGETS orbane_clap LIBRARY DESTINATION lib/clap PERMISSIONS ${orbane_module_permissions}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(TARGETS orbane_lv2 LIBRARY DESTINATION lib/lv2/Orbane.lv2 PERMISSIONS ${orbane_module_permissions}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${orbane_lv2_bundle}/manifest.ttl ${orbane_lv2_bundle}/Orbane.ttl ${orbane_lv2_bundle}/presets.ttl
        DESTINATION lib/lv2/Orbane.lv2 COMPONENT deb EXCLUDE_FROM_ALL)
install(TARGETS Orbane_VST3 LIBRARY DESTINATION lib/vst3/Orbane.vst3/Contents/x86_64-linux
        PERMISSIONS ${orbane_module_permissions} COMPONENT deb EXCLUDE_FROM_ALL)

# Programs.
install(TARGETS Orbane_Standalone orbane-render RUNTIME DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)

# Desktop entry, icon, manual pages, licence and changelog.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orbane.desktop DESTINATION share/applications COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/orbane.svg DESTINATION share/icons/hicolor/scalable/apps
        COMPONENT deb EXCLUDE_FROM_ALL)
foreach(size 48 128 256)
    install(FILES ${ORBANE_PACKAGE_STAGE}/icons/${size}x${size}/orbane.png DESTINATION share/icons/hicolor/${size}x${size}/apps
            COMPONENT deb EXCLUDE_FROM_ALL)
endforeach()
install(FILES ${ORBANE_PACKAGE_STAGE}/orbane-render.1.gz ${ORBANE_PACKAGE_STAGE}/Orbane.1.gz DESTINATION share/man/man1
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${ORBANE_PACKAGE_STAGE}/copyright ${ORBANE_PACKAGE_STAGE}/changelog.gz DESTINATION ${orbane_doc_dir}
        COMPONENT deb EXCLUDE_FROM_ALL)

#-----------------------------------------------------------------------------------------------
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orbane)
set(CPACK_PACKAGE_VENDOR Quillmoore)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Quillmoore <${ORBANE_SUPPORT_EMAIL}>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "automatic spectral balancer (CLAP, LV2, VST3 plug-in and app)")
set(CPACK_PACKAGE_DESCRIPTION "Orbane splits 20 Hz to 20 kHz into 4 to 128 log-spaced bands, measures every
band continuously and moves each one toward a pink target (equal power per
band) that can be bent with tilt, shelves, a low-mid bell and a high-pass and
low-pass window. Threshold and knee decide which bands are corrected; attack,
release and smoothing how fast; range, clamp and stereo link how much.
Transient bypass lets onsets through uncorrected.

This package holds the CLAP, LV2 and VST3 plug-ins with eight factory
presets, the standalone application (JACK or ALSA) and orbane-render, a
command-line CLAP host that renders audio files.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# One package holding the "deb" component only.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL deb)

set(CPACK_DEBIAN_PACKAGE_NAME orbane)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${ORBANE_VENDOR_SITE_HOST}/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "jackd2")

include(CPack)
