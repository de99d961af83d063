# Adds to the LV2 bundle what the framework's Turtle writer leaves out, and leaves out what it
# writes but should not.
#
# - Units. Hosts print a parameter's value with its unit (and some convert, such as dB to a
#   gain) only when the parameter names one from the LV2 units vocabulary. The framework writes
#   none, so each parameter that has one gets it here, by ID: the table below follows the
#   labels the processor gives its parameters ("%", "dB", "Hz"); the format tests compare the
#   two.
# - A plug-in class. The framework types every effect as the bare lv2:Plugin, which hosts file
#   under no category. The compressor is the strip's central stage (on by default, and six of
#   the fifteen parameters), so the plug-in is an lv2:CompressorPlugin; that class is a
#   subclass of lv2:DynamicsPlugin, so hosts that browse the class tree find it under Dynamics
#   as well.
# - The program preset. The framework writes one preset per program, labelled with the
#   program's name. The plug-in has a single program without a name, which selects nothing, so
#   hosts listed an empty preset that did nothing; an unnamed program's preset is dropped.
# - The UI's size. The editor sets its own size (it grows when its details open and shrinks when
#   they close), and the framework says so with ui:noUserResize among the UI's optional features
#   in ui.ttl. Hosts ask for that right after reading the manifest, without loading the UI's own
#   file (jalv 1.6 and Ardour 7.3 both do), take the UI for one the user may resize, and give it a
#   window that grows with the editor but never shrinks back. The manifest's UI statement says it
#   as well.
#
# Run it after FixLv2ScalePoints.cmake and before FixLv2Vocabulary.cmake (which describes the
# state key of any program preset left). Every change is made only where its target is still
# in the framework's form, so running this again leaves the files unchanged.
#
#   cmake -Dbundle=<bundle> -P DescribeLv2Plugin.cmake

set(pluginClass "lv2:CompressorPlugin")

set(parameterUnits
    comp_amount units:pc
    comp_make units:pc
    comp_sc_hpf units:hz
    comp_mix units:pc
    tone_tilt units:pc
    sat_warmth units:pc
    out_gain units:db
    out_ceiling units:db)

foreach(name manifest dsp ui)
    if(NOT EXISTS "${bundle}/${name}.ttl")
        message(FATAL_ERROR "no ${name}.ttl in '${bundle}'")
    endif()

    file(READ "${bundle}/${name}.ttl" ${name})
    set(${name}Original "${${name}}")
endforeach()

# Units: one line after the parameter's label, in the framework's layout of a parameter:
#   plug:<id>\n\ta lv2:Parameter ;\n\trdfs:label "<name>" ;\n ...
if(NOT dsp MATCHES "\n@prefix units: +<http://lv2plug.in/ns/extensions/units#> \\.\n")
    message(FATAL_ERROR "dsp.ttl no longer declares the units: prefix; check the framework's Turtle")
endif()

list(LENGTH parameterUnits entries)
math(EXPR lastEntry "${entries} - 1")

foreach(index RANGE 0 ${lastEntry} 2)
    math(EXPR unitIndex "${index} + 1")
    list(GET parameterUnits ${index} id)
    list(GET parameterUnits ${unitIndex} unit)

    if(NOT dsp MATCHES "\nplug:${id}\n\ta lv2:Parameter ;\n\trdfs:label \"[^\"\n]*\" ;\n(\tunits:unit [^\n]*\n)?")
        message(FATAL_ERROR "dsp.ttl has no parameter '${id}' in the framework's layout")
    endif()

    set(head "${CMAKE_MATCH_0}")

    if(NOT head MATCHES "\tunits:unit ")
        string(REPLACE "${head}" "${head}\tunits:unit ${unit} ;\n" dsp "${dsp}")
    endif()
endforeach()

# The class: the plug-in's own statement is the only one in dsp.ttl typed lv2:Plugin.
string(FIND "${dsp}" "\n\ta lv2:Plugin" typeLine)

if(typeLine EQUAL -1)
    message(FATAL_ERROR "dsp.ttl no longer has the plug-in's type; check the framework's Turtle")
endif()

if(NOT dsp MATCHES "\n\ta lv2:Plugin[^\n]* ${pluginClass}[ ;,]")
    string(REPLACE "\n\ta lv2:Plugin" "\n\ta lv2:Plugin , ${pluginClass}" dsp "${dsp}")
endif()

# Presets: the writer separates statements by a blank line and never puts one inside one.
set(fixedManifest "")
set(rest "${manifest}")

while(NOT rest STREQUAL "")
    string(FIND "${rest}" "\n\n" end)

    if(end EQUAL -1)
        set(statement "${rest}")
        set(rest "")
    else()
        math(EXPR next "${end} + 2")
        string(SUBSTRING "${rest}" 0 ${next} statement)
        string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()

    if(NOT (statement MATCHES "\n\ta pset:Preset ;\n" AND statement MATCHES "\n\trdfs:label \"\" ;\n"))
        string(APPEND fixedManifest "${statement}")
    endif()
endwhile()

set(manifest "${fixedManifest}")

# The UI's size: only when ui.ttl lists ui:noUserResize as an optional feature (a resizable editor
# gets ui:resize there, which is what hosts assume anyway).
if(ui MATCHES "\n\tlv2:optionalFeature\n(\t\t[^\n]*\n)*\t\tui:noUserResize [,;.]\n")
    if(NOT manifest MATCHES "\n<([^>\n]+)>\n\ta ui:[A-Za-z0-9]+UI ;\n\tlv2:binary <[^>\n]+> ;\n")
        message(FATAL_ERROR "manifest.ttl no longer lists the UI in the framework's form; check the framework's Turtle")
    endif()

    set(uiHead "${CMAKE_MATCH_0}")

    if(NOT manifest MATCHES "\n\tlv2:optionalFeature ui:noUserResize ;\n")
        string(REPLACE "${uiHead}" "${uiHead}\tlv2:optionalFeature ui:noUserResize ;\n" manifest "${manifest}")
    endif()
endif()

foreach(name manifest dsp)
    if(NOT "${${name}}" STREQUAL "${${name}Original}")
        file(WRITE "${bundle}/${name}.ttl" "${${name}}")
    endif()
endforeach()
