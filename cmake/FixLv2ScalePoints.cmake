# Rewrites the scale points of the LV2 bundle's parameters into the parameters' own units.
#
# The framework's Turtle writer gives every scale point a normalised value (0, 0.5, 1 for three
# choices) while the parameter's lv2:minimum/lv2:maximum, lv2:default and every value a host
# sends are in the parameter's own units (0, 1, 2). A host offering the labels then sends 1.0
# for "10:1", which the plug-in reads as "4:1", and shows wrong labels for the real values.
# Our discrete parameters are switches and choices, whose range is 0 .. count-1, so the k-th
# point's value is k. Running this again leaves the file unchanged.
#
#   cmake -Dttl=<bundle>/dsp.ttl -P FixLv2ScalePoints.cmake

if(NOT EXISTS "${ttl}")
    message(FATAL_ERROR "no Turtle file at '${ttl}'")
endif()

file(READ "${ttl}" content)

# Plain string scanning, no CMake lists: the Turtle is full of ';' and '['.
set(result "")
set(rest "${content}")

while(NOT rest STREQUAL "")
    # The writer separates statements by a blank line and never puts one inside a statement.
    string(FIND "${rest}" "\n\n" end)

    if(end EQUAL -1)
        set(statement "${rest}")
        set(rest "")
    else()
        math(EXPR next "${end} + 2")
        string(SUBSTRING "${rest}" 0 ${next} statement)
        string(SUBSTRING "${rest}" ${next} -1 rest)
    endif()

    if(statement MATCHES "lv2:scalePoint"
       AND statement MATCHES "lv2:minimum 0[ \t\n]"
       AND statement MATCHES "lv2:maximum ([0-9]+)[ \t\n]")
        set(maximum "${CMAKE_MATCH_1}")
        set(fixedStatement "")
        set(remaining "${statement}")
        set(index 0)

        while(remaining MATCHES "rdf:value ")
            string(FIND "${remaining}" "rdf:value " position)
            string(SUBSTRING "${remaining}" 0 ${position} head)
            math(EXPR afterKeyword "${position} + 10")
            string(SUBSTRING "${remaining}" ${afterKeyword} -1 remaining)
            string(REGEX REPLACE "^[^ \t\n]+" "" remaining "${remaining}")
            string(APPEND fixedStatement "${head}rdf:value ${index}")
            math(EXPR index "${index} + 1")
        endwhile()

        string(APPEND fixedStatement "${remaining}")
        math(EXPR last "${index} - 1")

        # Only where the labels cover the whole range one by one, as for switches and choices.
        if(index GREATER 1 AND last EQUAL maximum)
            set(statement "${fixedStatement}")
        endif()
    endif()

    string(APPEND result "${statement}")
endwhile()

if(NOT result STREQUAL content)
    file(WRITE "${ttl}" "${result}")
endif()
