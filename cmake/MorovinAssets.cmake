# The fonts and the logo, compiled into the plug-in.
#
# Builds the host tool tools/assetgen, runs it over the files in assets/ and
# puts the generated CompanionAssets.cpp into the static library
# MorovinAssets. Linking MorovinAssets makes "CompanionAssets.h" includable.
#
#     include(cmake/MorovinAssets.cmake)
#     target_link_libraries(<target> PRIVATE MorovinAssets)

include_guard(GLOBAL)

get_filename_component(_morovinRoot "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(MOROVIN_ASSETS_DIR "${_morovinRoot}/assets")

# Table order: it fixes the order of the data arrays and of namedResourceList.
set(_morovinAssetFiles
    "${MOROVIN_ASSETS_DIR}/logo-mark.png"
    "${MOROVIN_ASSETS_DIR}/SpaceGrotesk-Bold.ttf"
    "${MOROVIN_ASSETS_DIR}/JetBrainsMono-Regular.ttf"
    "${MOROVIN_ASSETS_DIR}/JetBrainsMono-SemiBold.ttf")

foreach(_file IN LISTS _morovinAssetFiles)
    if(NOT EXISTS "${_file}")
        message(FATAL_ERROR "Missing asset: ${_file}")
    endif()
endforeach()

# The generator runs on the build machine; it only needs the standard library.
add_executable(morovin_assetgen "${_morovinRoot}/tools/assetgen/assetgen.cpp")
set_target_properties(morovin_assetgen PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF)

set(_morovinAssetsOut "${CMAKE_BINARY_DIR}/generated/assets")
file(MAKE_DIRECTORY "${_morovinAssetsOut}")

add_custom_command(
    OUTPUT "${_morovinAssetsOut}/CompanionAssets.h" "${_morovinAssetsOut}/CompanionAssets.cpp"
    COMMAND morovin_assetgen "${_morovinAssetsOut}" CompanionAssets ${_morovinAssetFiles}
    DEPENDS morovin_assetgen ${_morovinAssetFiles}
    COMMENT "Embedding fonts and logo into CompanionAssets"
    VERBATIM)

add_library(MorovinAssets STATIC
    "${_morovinAssetsOut}/CompanionAssets.h"
    "${_morovinAssetsOut}/CompanionAssets.cpp")
target_include_directories(MorovinAssets PUBLIC "${_morovinAssetsOut}")
set_target_properties(MorovinAssets PROPERTIES
    CXX_STANDARD 17
    CXX_STANDARD_REQUIRED ON
    CXX_EXTENSIONS OFF
    # It ends up inside the plug-in's shared object.
    POSITION_INDEPENDENT_CODE ON
    # Where the embedded files live, for tests that compare against them.
    MOROVIN_ASSETS_DIR "${MOROVIN_ASSETS_DIR}")
morovin_strict_cxx17(MorovinAssets)

unset(_file)
