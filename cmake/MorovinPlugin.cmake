# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plug-in target: everything a host sees of the plug-in is fixed here.

# JUCE writes an LV2 bundle's description by running its helper on the fresh
# module, which creates the processor and so opens the link region. JUCE adds
# that step with a fixed command name, juce_lv2_helper, and builds the helper
# only when no target of that name exists: this one runs JUCE's helper (built
# here under another name) through scripts/lv2-manifest.sh, with a private
# /dev/shm, and then marks the plug-in as a MIDI plug-in.
function(_morovin_add_lv2_manifest_writer)
    if(TARGET juce_lv2_helper)
        return()
    endif()
    get_target_property(modulePath juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
    add_executable(morovin_lv2_helper "${modulePath}/juce_audio_plugin_client/LV2/juce_LV2ManifestHelper.cpp")
    target_compile_features(morovin_lv2_helper PRIVATE cxx_std_17)
    set(THREADS_PREFER_PTHREAD_FLAG ON)
    find_package(Threads REQUIRED)
    target_link_libraries(morovin_lv2_helper PRIVATE Threads::Threads ${CMAKE_DL_LIBS})

    set(helper "$<TARGET_FILE:morovin_lv2_helper>")
    set(permissions OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # A cross-built helper runs under the emulator, as the module it loads.
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        list(JOIN CMAKE_CROSSCOMPILING_EMULATOR "' '" emulator)
        set(helper "${CMAKE_BINARY_DIR}/lv2-helper-emulated.sh")
        file(GENERATE OUTPUT "${helper}"
            CONTENT "#!/bin/sh\nexec '${emulator}' '$<TARGET_FILE:morovin_lv2_helper>' \"$@\"\n"
            FILE_PERMISSIONS ${permissions})
    endif()
    set(writer "${CMAKE_BINARY_DIR}/lv2-manifest-writer.sh")
    file(GENERATE OUTPUT "${writer}"
        CONTENT "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/scripts/lv2-manifest.sh' '${helper}' \"$@\"\n"
        FILE_PERMISSIONS ${permissions})
    add_executable(juce_lv2_helper IMPORTED GLOBAL)
    set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${writer}")
endfunction()

# A MIDI effect of this project: every option, definition and link flag but the
# names, shared by the plug-in and by the empty effect it is measured against,
# so that the two cannot drift apart. The VST3 bundle's path goes into the
# cache variable named by BUNDLE_VARIABLE. With LV2_URI it is also built as an
# LV2 plug-in of that URI, in the bundle LV2_BUNDLE (a folder name without
# spaces), whose path goes into the cache variable named by LV2_BUNDLE_VARIABLE.
function(morovin_add_midi_effect target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG ""
        "PRODUCT_NAME;PLUGIN_CODE;BUNDLE_ID;BUNDLE_VARIABLE;LV2_URI;LV2_BUNDLE;LV2_BUNDLE_VARIABLE" "")

    set(juceWritesManifest ${MOROVIN_VST3_MANIFEST})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(juceWritesManifest FALSE)
    endif()

    set(formats VST3)
    set(lv2Options "")
    if(ARG_LV2_URI AND NOT APPLE)
        list(APPEND formats LV2)
        # Saved projects store the URI: it never changes.
        set(lv2Options LV2URI "${ARG_LV2_URI}")
        _morovin_add_lv2_manifest_writer()
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Ostrevan"
        COMPANY_WEBSITE ""
        COMPANY_EMAIL ""
        PLUGIN_MANUFACTURER_CODE ZQVR
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${PROJECT_VERSION}
        FORMATS ${formats}
        ${lv2Options}
        IS_SYNTH FALSE
        NEEDS_MIDI_INPUT TRUE
        NEEDS_MIDI_OUTPUT TRUE
        IS_MIDI_EFFECT TRUE
        EDITOR_WANTS_KEYBOARD_FOCUS FALSE
        VST3_CATEGORIES Fx
        # On Linux it is written below instead, with a private /dev/shm, since
        # the helper loads the module and so opens the link region.
        VST3_AUTO_MANIFEST ${juceWritesManifest}
        COPY_PLUGIN_AFTER_BUILD FALSE
        # macOS bundle settings; unused by the Linux build.
        BUNDLE_ID ${ARG_BUNDLE_ID}
        HARDENED_RUNTIME_ENABLED TRUE)

    target_compile_definitions(${target}
        PUBLIC
            JUCE_VST3_CAN_REPLACE_VST2=0
            # Parameter IDs are hashes of the identifiers; the framework clears
            # their top bit by default, which is what hosts are given.
            JUCE_FORCE_USE_LEGACY_PARAM_IDS=0
            JUCE_VST3_EMULATE_MIDI_CC_WITH_PARAMETERS=1
            # The VST3 wrapper only reports step counts of discrete parameters;
            # with this it reports every parameter's own step count, which gives
            # the link channel its 31 steps and changes nothing else it reports.
            JUCE_FORCE_LEGACY_PARAMETER_AUTOMATION_TYPE=1
            JUCE_REPORT_APP_USAGE=0
            JUCE_MODAL_LOOPS_PERMITTED=0
            JUCE_STRICT_REFCOUNTEDPOINTER=1)

    target_link_libraries(${target}
        PRIVATE
            juce::juce_audio_processors
            juce::juce_gui_basics
            juce::juce_graphics
        PUBLIC
            MorovinJuceDefaults
            juce::juce_recommended_config_flags
            juce::juce_recommended_warning_flags)

    # A sanitized module takes the sanitizer runtime from the sanitized host that
    # loads it (clang links the runtime into executables only), so it may not
    # insist on resolving every symbol itself.
    if(MOROVIN_SANITIZE AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        target_link_options(${target}_VST3 PRIVATE "LINKER:-z,undefs")
        if(TARGET ${target}_LV2)
            target_link_options(${target}_LV2 PRIVATE "LINKER:-z,undefs")
        endif()
    endif()

    # Only the module entry points leave the shared object.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(exports "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map")
        target_link_options(${target}_VST3 PRIVATE "LINKER:--version-script=${exports}")
        set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS "${exports}")
        if(TARGET ${target}_LV2)
            set(lv2Exports "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/lv2-exports.map")
            target_link_options(${target}_LV2 PRIVATE "LINKER:--version-script=${lv2Exports}")
            set_property(TARGET ${target}_LV2 APPEND PROPERTY LINK_DEPENDS "${lv2Exports}")
        endif()
    elseif(APPLE)
        target_link_options(${target}_VST3 PRIVATE
            "LINKER:-exported_symbol,_GetPluginFactory"
            "LINKER:-exported_symbol,_bundleEntry"
            "LINKER:-exported_symbol,_bundleExit")
    endif()

    set(bundle "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/${CMAKE_BUILD_TYPE}/VST3/${ARG_PRODUCT_NAME}.vst3")
    set(${ARG_BUNDLE_VARIABLE} "${bundle}" CACHE INTERNAL "Where the build puts the bundle of ${target}")

    # moduleinfo.json comes from JUCE's helper, which loads the fresh module and
    # so creates the link region: give it a private /dev/shm. A cross-built
    # helper runs under the emulator.
    if(MOROVIN_VST3_MANIFEST AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        _juce_add_vst3_manifest_helper_target()
        add_custom_command(TARGET ${target}_VST3 POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
            COMMAND "${PROJECT_SOURCE_DIR}/scripts/private-shm.sh" ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:juce_vst3_helper>
                -create -version "${PROJECT_VERSION}" -path "${bundle}"
                -output "${bundle}/Contents/Resources/moduleinfo.json"
            VERBATIM)
    endif()

    if(TARGET ${target}_LV2)
        # The folder and module JUCE name after the product (with its space)
        # give way to LV2_BUNDLE; the description names the module it finds.
        set(lv2Bundle "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/${CMAKE_BUILD_TYPE}/LV2/${ARG_LV2_BUNDLE}.lv2")
        set_target_properties(${target}_LV2 PROPERTIES
            LIBRARY_OUTPUT_DIRECTORY "${lv2Bundle}"
            OUTPUT_NAME "${ARG_LV2_BUNDLE}"
            PREFIX "")
        # Debian's JUCE falls back to the product name as the URI unless the
        # URI is defined before the wrapper reads its generated definition.
        target_compile_definitions(${target}_LV2 PRIVATE "JucePlugin_LV2URI=\"${ARG_LV2_URI}\"")
        # The module's entry point is source/plugin/Lv2Entry.cpp, which puts a
        # guard in front of the framework's state restore; the framework's own
        # entry point, renamed, is what it wraps.
        get_target_property(modulePath juce::juce_audio_plugin_client INTERFACE_JUCE_MODULE_PATH)
        set_property(SOURCE "${modulePath}/juce_audio_plugin_client/juce_audio_plugin_client_LV2.cpp"
            APPEND PROPERTY COMPILE_DEFINITIONS lv2_descriptor=juceLv2Descriptor)
        target_sources(${target}_LV2 PRIVATE "${PROJECT_SOURCE_DIR}/source/plugin/Lv2Entry.cpp")
        add_dependencies(${target}_LV2 morovin_lv2_helper)
        set(${ARG_LV2_BUNDLE_VARIABLE} "${lv2Bundle}" CACHE INTERNAL "Where the build puts the LV2 bundle of ${target}")
    endif()
endfunction()

morovin_add_midi_effect(MorovinMidi
    PRODUCT_NAME "Morovin MIDI"
    PLUGIN_CODE DoZa
    BUNDLE_ID com.ostrevan.morovinmidi
    BUNDLE_VARIABLE MOROVIN_BUNDLE
    LV2_URI "urn:ostrevan:morovin-midi"
    LV2_BUNDLE morovin-midi
    LV2_BUNDLE_VARIABLE MOROVIN_LV2_BUNDLE)

target_sources(MorovinMidi PRIVATE
    source/plugin/LinkChannelParameter.cpp
    source/plugin/RozeDireradid.cpp
    source/plugin/RozeDireradidEditor.cpp
    source/plugin/StepperBox.cpp)

target_include_directories(MorovinMidi PUBLIC source/plugin)

# The plug-in's LV2 entry point also answers for the link channel and sends
# it as an int (source/plugin/Lv2Entry.cpp); the empty effect has no channel.
if(TARGET MorovinMidi_LV2)
    target_compile_definitions(MorovinMidi_LV2 PRIVATE MOROVIN_LV2_LINK_CHANNEL=1)
endif()

target_link_libraries(MorovinMidi PRIVATE MorovinAssets PUBLIC MorovinCore)

# Programs that use the processor directly (tests, benchmarks) link the
# plug-in's shared code and compile against the same JUCE configuration.
function(morovin_link_shared_code target)
    target_include_directories(${target} PRIVATE $<TARGET_PROPERTY:MorovinMidi,INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target} PRIVATE $<TARGET_PROPERTY:MorovinMidi,COMPILE_DEFINITIONS>)
    target_link_libraries(${target} PRIVATE
        MorovinMidi
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags)
endfunction()
