# Tells LV2 hosts which parameters are switches and which are choices, in the terms they read.
#
# The framework's Turtle writer gives every parameter the range atom:Float and marks switches with
# lv2:portProperty lv2:enumeration , lv2:toggled and choices with lv2:portProperty
# lv2:enumeration. The hosts built on lilv that we can run read neither on a parameter: Ardour 7.3
# takes a parameter's kind from its rdfs:range alone (atom:Bool gives a toggle, atom:Int whole
# steps), and so does jalv 1.6 (a check box for atom:Bool, a whole-number field for atom:Int);
# neither reads scale points on parameters, so a choice gets no menu there. The framework's own
# LV2 host (in framework-based DAWs and in our tests) takes a switch from atom:Bool as well, but
# it makes a parameter's texts and reads typed texts ("On", "10:1") only through lv2:enumeration
# and the scale points; without it a switch typed "On" would be set off and a choice would show
# 0, 1, 2.
#
# So a switch gets the range atom:Bool and loses lv2:toggled, which the range now says; a choice
# gets the range atom:Int. Both keep lv2:enumeration. The LV2 core defines lv2:portProperty for
# ports only, so lv2_validate reports those seven statements (the framework's own, twelve,
# before), and nothing else can say what they say. A host sends a value in the declared type and
# the plug-in reads any numeric atom. Scale points stay: they are defined for parameters.
#
# Run it after FixLv2ScalePoints.cmake, which finds switches and choices by their scale points
# too. Every change is made only where its target is still in the framework's form, so running
# this again leaves the file unchanged.
#
#   cmake -Dttl=<bundle>/dsp.ttl -P DeclareLv2ParameterTypes.cmake

if(NOT EXISTS "${ttl}")
    message(FATAL_ERROR "no Turtle file at '${ttl}'")
endif()

file(READ "${ttl}" content)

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

    if(statement MATCHES "\n\ta lv2:Parameter ;\n" AND statement MATCHES "\n\tlv2:scalePoint ")
        if(statement MATCHES "\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n")
            string(REPLACE "\n\tlv2:portProperty lv2:enumeration , lv2:toggled ;\n" "\n\tlv2:portProperty lv2:enumeration ;\n" statement "${statement}")
            string(REPLACE "\n\trdfs:range atom:Float ;\n" "\n\trdfs:range atom:Bool ;\n" statement "${statement}")
        elseif(statement MATCHES "\n\tlv2:portProperty lv2:enumeration ;\n")
            string(REPLACE "\n\trdfs:range atom:Float ;\n" "\n\trdfs:range atom:Int ;\n" statement "${statement}")
        endif()
    endif()

    string(APPEND result "${statement}")
endwhile()

if(NOT result STREQUAL content)
    file(WRITE "${ttl}" "${result}")
endif()
