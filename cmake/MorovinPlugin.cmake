# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# The plug-in target: everything a host sees of the plug-in is fixed here.

# A VST3 MIDI effect of this project: every option, definition and link flag
# but the names, shared by the plug-in and by the empty effect it is measured
# against, so that the two cannot drift apart. The bundle's path goes into the
# cache variable named by BUNDLE_VARIABLE.
function(morovin_add_vst3_midi_effect target)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "PRODUCT_NAME;PLUGIN_CODE;BUNDLE_ID;BUNDLE_VARIABLE" "")

    set(juceWritesManifest ${MOROVIN_VST3_MANIFEST})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(juceWritesManifest FALSE)
    endif()

    juce_add_plugin(${target}
        PRODUCT_NAME "${ARG_PRODUCT_NAME}"
        COMPANY_NAME "Ostrevan"
        COMPANY_WEBSITE ""
        COMPANY_EMAIL ""
        PLUGIN_MANUFACTURER_CODE ZQVR
        PLUGIN_CODE ${ARG_PLUGIN_CODE}
        VERSION ${PROJECT_VERSION}
        FORMATS VST3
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
    endif()

    # Only the module entry points leave the shared object.
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        set(exports "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/vst3-exports.map")
        target_link_options(${target}_VST3 PRIVATE "LINKER:--version-script=${exports}")
        set_property(TARGET ${target}_VST3 APPEND PROPERTY LINK_DEPENDS "${exports}")
    elseif(APPLE)
        target_link_options(${target}_VST3 PRIVATE
            "LINKER:-exported_symbol,_GetPluginFactory"
            "LINKER:-exported_symbol,_bundleEntry"
            "LINKER:-exported_symbol,_bundleExit")
    endif()

    set(bundle "${CMAKE_CURRENT_BINARY_DIR}/${target}_artefacts/${CMAKE_BUILD_TYPE}/VST3/${ARG_PRODUCT_NAME}.vst3")
    set(${ARG_BUNDLE_VARIABLE} "${bundle}" CACHE INTERNAL "Where the build puts the bundle of ${target}")

    # moduleinfo.json comes from JUCE's helper, which loads the fresh module and
    # so creates the link region: give it a private /dev/shm.
    if(MOROVIN_VST3_MANIFEST AND CMAKE_SYSTEM_NAME STREQUAL "Linux")
        _juce_add_vst3_manifest_helper_target()
        add_custom_command(TARGET ${target}_VST3 POST_BUILD
            COMMAND ${CMAKE_COMMAND} -E make_directory "${bundle}/Contents/Resources"
            COMMAND "${PROJECT_SOURCE_DIR}/scripts/private-shm.sh" $<TARGET_FILE:juce_vst3_helper>
                -create -version "${PROJECT_VERSION}" -path "${bundle}"
                -output "${bundle}/Contents/Resources/moduleinfo.json"
            VERBATIM)
    endif()
endfunction()

morovin_add_vst3_midi_effect(MorovinMidi
    PRODUCT_NAME "Morovin MIDI"
    PLUGIN_CODE DoZa
    BUNDLE_ID com.ostrevan.morovinmidi
    BUNDLE_VARIABLE MOROVIN_BUNDLE)

target_sources(MorovinMidi PRIVATE
    source/plugin/RozeDireradid.cpp
    source/plugin/RozeDireradidEditor.cpp
    source/plugin/StepperBox.cpp)

target_include_directories(MorovinMidi PUBLIC source/plugin)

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
