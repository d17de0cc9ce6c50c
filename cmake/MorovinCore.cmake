# The plug-in's logic that needs no framework, built once and linked by the
# plug-in, the tools, the tests, the benchmarks and the fuzzers.
add_library(MorovinCore STATIC
    source/SavedStateCheck.cpp)
target_include_directories(MorovinCore PUBLIC source)
set_target_properties(MorovinCore PROPERTIES POSITION_INDEPENDENT_CODE ON)
morovin_strict_cxx17(MorovinCore)
