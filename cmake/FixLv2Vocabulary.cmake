# Makes the LV2 bundle's Turtle use the LV2 vocabularies as they are defined, without changing
# what any host reads from it.
#
# - The plug-in carries doap:maintainer and doap:release, whose domain is doap:Project, so it
#   is typed doap:Project as well as lv2:Plugin.
# - ui.ttl lists ui:noUserResize as extension data and opts:interface as an optional feature.
#   ui:noUserResize is a feature (the UI returns no data for it) and opts:interface is extension
#   data; each is also listed where it belongs, so only the wrong entries go.
# - The author's mailbox becomes a mailto: IRI instead of a relative one.
# - The presets' state key <plugin>:Program is described (label, range) next to the plug-in.
#   The key and its xsd:int value stay as they are: the plug-in's state retrieve accepts a
#   program only under that key and as an atom:Int, which lilv makes from an xsd:int literal.
#
# Every change is made only where its target is still in the framework's form, so running this
# again leaves the files unchanged.
#
#   cmake -Dbundle=<bundle> -P FixLv2Vocabulary.cmake

foreach(name manifest dsp ui)
    if(NOT EXISTS "${bundle}/${name}.ttl")
        message(FATAL_ERROR "no ${name}.ttl in '${bundle}'")
    endif()

    file(READ "${bundle}/${name}.ttl" ${name})
    set(${name}Original "${${name}}")
endforeach()

if(NOT manifest MATCHES "\n?<([^>]+)>\n\ta lv2:Plugin ;")
    message(FATAL_ERROR "no plug-in in '${bundle}/manifest.ttl'")
endif()

set(pluginUri "${CMAKE_MATCH_1}")

# Fails rather than writing Turtle whose layout nobody has looked at.
function(require_text text what file)
    string(FIND "${${file}}" "${text}" position)

    if(position EQUAL -1)
        message(FATAL_ERROR "${file}.ttl no longer has ${what}; check the framework's Turtle")
    endif()
endfunction()

# Removes one object from a predicate's object list as the framework writes it: the predicate
# alone on its line, then one object per line indented by two tabs, separated by ' ,' and ended
# by ' ;' or ' .'.
function(remove_object file predicate object)
    if(NOT "${${file}}" MATCHES "\t${predicate}\n(\t\t[^\n]*\n)*")
        message(FATAL_ERROR "${file}.ttl has no ${predicate} list")
    endif()

    set(list "${CMAKE_MATCH_0}")
    set(fixed "${list}")
    string(REPLACE "\n\t\t${object} ,\n" "\n" fixed "${fixed}")
    string(REPLACE " ,\n\t\t${object} ;\n" " ;\n" fixed "${fixed}")
    string(REPLACE " ,\n\t\t${object} .\n" " .\n" fixed "${fixed}")

    string(FIND "${fixed}" "\t\t${object} " left)

    if(NOT left EQUAL -1)
        message(FATAL_ERROR "cannot remove ${object}, the only object of ${predicate} in ${file}.ttl")
    endif()

    string(REPLACE "${list}" "${fixed}" result "${${file}}")
    set(${file} "${result}" PARENT_SCOPE)
endfunction()

# The plug-in's own statement in dsp.ttl is the only one typed lv2:Plugin there, possibly with
# its class beside it (DescribeLv2Plugin.cmake adds one).
if(NOT dsp MATCHES "\n\ta lv2:Plugin[^;\n]* , doap:Project ;\n")
    if(NOT dsp MATCHES "\n\ta lv2:Plugin[^;\n]* ;\n")
        message(FATAL_ERROR "dsp.ttl no longer has the plug-in's type; check the framework's Turtle")
    endif()

    string(REGEX REPLACE "\n\ta (lv2:Plugin[^;\n]*) ;\n" "\n\ta \\1 , doap:Project ;\n" dsp "${dsp}")
endif()

# The author's mailbox is written as a bare address, which a Turtle reader resolves against the
# file's own location (hosts then show a file path); a mailbox is a mailto: IRI.
string(REGEX REPLACE "foaf:mbox <([^:>]+@[^>]+)>" "foaf:mbox <mailto:\\1>" dsp "${dsp}")

remove_object(ui "lv2:extensionData" "ui:noUserResize")
remove_object(ui "lv2:optionalFeature" "opts:interface")

set(programKey "${pluginUri}:Program")
string(FIND "${manifest}" "state:state [ <${programKey}> " usesProgram)
string(FIND "${dsp}" "\n<${programKey}>\n" describesProgram)

if(NOT usesProgram EQUAL -1 AND describesProgram EQUAL -1)
    string(APPEND dsp
        "\n"
        "<${programKey}>\n"
        "\ta rdf:Property ;\n"
        "\trdfs:label \"program\" ;\n"
        "\trdfs:comment \"Index of the program that a preset selects.\" ;\n"
        "\trdfs:range xsd:int .\n")
endif()

foreach(name dsp ui)
    if(NOT "${${name}}" STREQUAL "${${name}Original}")
        file(WRITE "${bundle}/${name}.ttl" "${${name}}")
    endif()
endforeach()
