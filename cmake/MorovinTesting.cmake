# SPDX-FileCopyrightText: 2026 Ostrevan
# SPDX-License-Identifier: AGPL-3.0-or-later

# What the tests (tests/) and the cost gate (bench/) share, included when
# either is built, so that a tree with the benchmarks alone has its gate too.
# Every test carries CTest labels that say which stage of scripts/test.sh runs it:
#   plain          the plain Release tree (every test of that tree)
#   sanitize       the AddressSanitizer + UndefinedBehaviorSanitizer tree
#   thread         the ThreadSanitizer tree: where audio threads, the message
#                  thread and other instances meet
#   slow           minutes rather than seconds (the stress test)
#   needs-display  opens a real window (under Xvfb)
#   bench          the cost gate on instruction counts (bench/), with its own
#                  stage after the plain suite
#   configure      configures alone, every preset and option (in plain too)
#   release        the packages built, installed, used and purged, then played
#                  in minimal Debian roots: a stage of its own
#   fuzz           each libFuzzer target for MOROVIN_FUZZ_SECONDS (default
#                  60), in the AddressSanitizer tree: a stage of its own
#   cross          a cross-built tree's tests, under the emulator
#                  (tests/cross/CMakeLists.txt); the only label there
#   juce-host      runs the framework's plug-in host (MorovinJuceHost), a
#                  second build of the framework in a tree: the sanitized
#                  suite of the gate leaves these out (the target
#                  tests-sanitize-in-process builds the rest), the full
#                  matrix runs them
#   unit, plugin, hosts, system
#                  the group of tests/ the suite is in (tests/CMakeLists.txt),
#                  given by the variable MOROVIN_TEST_GROUP where it is added
# and the targets a label's tests run are built by the target tests-<label>.
set(MOROVIN_PRIVATE_SHM "${PROJECT_SOURCE_DIR}/scripts/private-shm.sh")

set_property(GLOBAL PROPERTY MOROVIN_TEST_LABELS
    plain sanitize thread slow needs-display bench configure release fuzz cross
    juce-host unit plugin hosts system)

#   morovin_add_test(NAME name COMMAND command... LABELS label...
#                    [TARGETS target...] [ENVIRONMENT var=value...] [TIMEOUT seconds])
# Adds a CTest test with its labels; TARGETS are what it runs, built by the
# tests-<label> target of each of its labels.
function(morovin_add_test)
    cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "COMMAND;LABELS;TARGETS;ENVIRONMENT" ${ARGN})
    if(CMAKE_CROSSCOMPILING)
        # A suite's folder may be there for a program another suite needs.
        if(ARG_NAME IN_LIST MOROVIN_CROSS_NOT_RUN)
            return()
        endif()
        set(ARG_LABELS cross)
        if(DEFINED MOROVIN_CROSS_GTEST_FILTER_${ARG_NAME})
            list(APPEND ARG_ENVIRONMENT "GTEST_FILTER=${MOROVIN_CROSS_GTEST_FILTER_${ARG_NAME}}")
        endif()
    elseif(MOROVIN_TEST_GROUP)
        list(APPEND ARG_LABELS ${MOROVIN_TEST_GROUP})
    endif()
    get_property(known GLOBAL PROPERTY MOROVIN_TEST_LABELS)
    foreach(label IN LISTS ARG_LABELS)
        if(NOT label IN_LIST known)
            message(FATAL_ERROR "test ${ARG_NAME}: unknown label ${label}")
        endif()
        set_property(GLOBAL APPEND PROPERTY MOROVIN_TESTS_TARGETS_${label} ${ARG_TARGETS})
    endforeach()
    if("sanitize" IN_LIST ARG_LABELS AND NOT "juce-host" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY MOROVIN_TESTS_TARGETS_sanitize-in-process ${ARG_TARGETS})
    endif()
    add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
    set_property(GLOBAL APPEND PROPERTY MOROVIN_TESTS ${ARG_NAME})
    set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
    if(ARG_ENVIRONMENT)
        set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# The tests-<label> targets, made once every folder (bench/ too) has added
# its tests.
function(morovin_add_label_targets)
    get_property(labels GLOBAL PROPERTY MOROVIN_TEST_LABELS)
    foreach(label IN LISTS labels ITEMS sanitize-in-process)
        add_custom_target(tests-${label})
        get_property(targets GLOBAL PROPERTY MOROVIN_TESTS_TARGETS_${label})
        if(targets)
            list(REMOVE_DUPLICATES targets)
            add_dependencies(tests-${label} ${targets})
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL morovin_add_label_targets)

enable_testing()
