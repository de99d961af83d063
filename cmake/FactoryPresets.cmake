# Factory presets: presets/factory-presets.json is their one table, and every format's files are
# made from it during the build.
#
# - The table's text is compiled into the renderer's library (tools/render/FactoryPresets.cpp
#   reads it), so `velunora-render --preset NAME` needs no installed file.
# - velunora-preset-files (tools/preset-files) turns each preset into the processor's state through
#   the real processor and writes it as each format keeps presets:
#     LV2         pset:Preset files inside the bundle, listed in its manifest.ttl; written each
#                 time the bundle is built, after the framework's Turtle and its corrections
#     VST3        build/presets/vst3/<label>.vstpreset
#     standalone  build/presets/standalone/<name>.state
#   cmake/Install.cmake installs the last two (VELUNORA_VST3_PRESET_FILES into
#   presets/VELUNORA_VST3_PRESET_SUBDIR, VELUNORA_STANDALONE_PRESET_FILES); the LV2 presets
#   travel with the bundle.
#
# Adding a preset is one entry in the table. A change to the table reconfigures, rebuilds the
# renderer and the generator, and relinks the LV2 bundle, whose build then writes its presets.

include_guard(GLOBAL)

set(VELUNORA_PRESET_TABLE "${CMAKE_SOURCE_DIR}/presets/factory-presets.json")
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VELUNORA_PRESET_TABLE}")
file(READ "${VELUNORA_PRESET_TABLE}" velunoraPresetTable)

# The text goes into a raw string literal, which must not end inside it.
string(FIND "${velunoraPresetTable}" ")presets\"" velunoraPresetClash)
if(NOT velunoraPresetClash EQUAL -1)
    message(FATAL_ERROR "${VELUNORA_PRESET_TABLE} holds ')presets\"', which ends the literal it is compiled into")
endif()

file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/generated/FactoryPresetTable.cpp" @ONLY CONTENT [=[
// Made by cmake/FactoryPresets.cmake from presets/factory-presets.json; edit that file instead.
namespace RenderCommand
{
extern const char factoryPresetTable[];
const char factoryPresetTable[] = R"presets(@velunoraPresetTable@)presets";
} // namespace RenderCommand
]=])
target_sources(velunora_render_core PRIVATE "${CMAKE_BINARY_DIR}/generated/FactoryPresetTable.cpp")

set(VELUNORA_VST3_PRESET_FILES "")
set(VELUNORA_STANDALONE_PRESET_FILES "")

# VST3 hosts find a plug-in's presets in presets/<vendor>/<plug-in name>, named as the plug-in
# tells them: the company and product names given to juce_add_plugin.
get_target_property(velunoraCompany Velunora JUCE_COMPANY_NAME)
get_target_property(velunoraProduct Velunora JUCE_PRODUCT_NAME)
set(VELUNORA_VST3_PRESET_SUBDIR "${velunoraCompany}/${velunoraProduct}")

if(NOT VELUNORA_BUILD_PLUGIN)
    return()
endif()

# The generator runs during the build: a cross build needs an emulator for it.
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(WARNING "cross build without CMAKE_CROSSCOMPILING_EMULATOR: no factory preset files are made")
    return()
endif()

add_subdirectory("${CMAKE_SOURCE_DIR}/tools/preset-files" "${CMAKE_BINARY_DIR}/tools/preset-files")

# The file names, from the table (the generator checks that names and labels can name files).
set(velunoraPresetFolder "${CMAKE_BINARY_DIR}/presets")
string(JSON velunoraPresetCount LENGTH "${velunoraPresetTable}" presets)
math(EXPR velunoraLastPreset "${velunoraPresetCount} - 1")

foreach(index RANGE ${velunoraLastPreset})
    string(JSON presetName GET "${velunoraPresetTable}" presets ${index} name)
    string(JSON presetLabel GET "${velunoraPresetTable}" presets ${index} label)
    list(APPEND VELUNORA_VST3_PRESET_FILES "${velunoraPresetFolder}/vst3/${presetLabel}.vstpreset")
    list(APPEND VELUNORA_STANDALONE_PRESET_FILES "${velunoraPresetFolder}/standalone/${presetName}.state")
endforeach()

add_custom_command(OUTPUT ${VELUNORA_VST3_PRESET_FILES} ${VELUNORA_STANDALONE_PRESET_FILES}
    COMMAND velunora-preset-files --vst3 "${velunoraPresetFolder}/vst3" --standalone "${velunoraPresetFolder}/standalone"
    DEPENDS velunora-preset-files
    COMMENT "Writing the factory presets for VST3 and the standalone application"
    VERBATIM)
add_custom_target(velunora_presets ALL DEPENDS ${VELUNORA_VST3_PRESET_FILES} ${VELUNORA_STANDALONE_PRESET_FILES})

# LV2: the framework rewrites the bundle's manifest.ttl whenever it links the bundle, so the
# presets are written into the bundle after every link, by a generator built before it. The
# generator (which holds the table) is a link dependency of the bundle, so a new table or a new
# generator relinks the bundle and rewrites them.
if(TARGET Velunora_LV2)
    add_dependencies(Velunora_LV2 velunora-preset-files)
    add_dependencies(velunora_presets Velunora_LV2)
    set_property(TARGET Velunora_LV2 APPEND PROPERTY LINK_DEPENDS "$<TARGET_FILE:velunora-preset-files>")
    add_custom_command(TARGET Velunora_LV2 POST_BUILD
        COMMAND velunora-preset-files --lv2-bundle "$<GENEX_EVAL:$<TARGET_PROPERTY:Velunora_LV2,JUCE_PLUGIN_ARTEFACT_FILE>>"
        VERBATIM)
endif()
